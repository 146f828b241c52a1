#pragma once

#include "pf/Operation.h"

#include <string>

// Wraps a gzip log as the one part of a multipart package (B.multipartmime,
// B the boundary), written under a temporary name and renamed when the
// encoder wrote every byte; a failed package leaves nothing behind.
class TLYPackageLogOperation : public pf::Operation
{
public:
    static constexpr const char *kMimeType = "application/vnd.faultline.mac.events";

    TLYPackageLogOperation(std::string compressedLogURL, std::string packagedLogURL,
                           std::string multipartMimeBoundary);

    static std::string multipartURLForCompressedURL(const std::string &compressedLogURL,
                                                    const std::string &boundary);
    const std::string &compressedLogURL() const { return m_compressedLogURL; }
    const std::string &packagedLogURL() const { return m_packagedLogURL; }
    const std::string &multipartMimeBoundary() const { return m_multipartMimeBoundary; }
    bool succeeded() const { return m_succeeded; }

protected:
    void main() override;

private:
    std::string m_compressedLogURL;
    std::string m_packagedLogURL;
    std::string m_multipartMimeBoundary;
    bool m_succeeded = false;
};
