/*
 * Sets up a data task of kind Upload and keeps the path of the file its body comes from.
 */
#include "Trellis/FLTURLSessionUploadTask.h"

FLTURLSessionUploadTask::FLTURLSessionUploadTask(pf::URLRequest request,
                                                 const std::shared_ptr<FLTURLSession> &session,
                                                 std::string bodyFile, CompletionHandler handler)
    : FLTURLSessionDataTask(Kind::Upload, std::move(request), session, std::move(handler))
    , m_bodyFile(std::move(bodyFile))
{ }
