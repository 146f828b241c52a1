#pragma once

#include "Trellis/FLTURLSessionDataTask.h"

// A data task whose request body is read from a file as it is sent.
class FLTURLSessionUploadTask : public FLTURLSessionDataTask
{
public:
    // The file the body comes from.
    const std::string &bodyFile() const { return m_bodyFile; }

private:
    friend class FLTURLSession;
    FLTURLSessionUploadTask(pf::URLRequest request, const std::shared_ptr<FLTURLSession> &session,
                            std::string bodyFile, CompletionHandler handler);

    const std::string m_bodyFile;
};
