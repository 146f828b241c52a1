#pragma once

#include "pf/Operation.h"

#include <memory>
#include <optional>
#include <string>

class TLYUploader;
class TRLFileLock;

// The last step of a package's chain: builds the POST of the package to the
// events URL with the analytics headers and hands it to the uploader, which
// streams the file as the body. A cancelled operation sends nothing. The
// package's lock, when its packaging handed it over, goes to the uploader
// with the request.
class TLYUploadOperation : public pf::Operation
{
public:
    static constexpr const char *kUserAgent = "Tally Mac SDK/1.3.6";
    static constexpr const char *kDeveloperToken = "3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03";

    TLYUploadOperation(std::shared_ptr<TLYUploader> uploader, std::string tallyURL,
                       std::optional<std::string> apiKey, std::string multipartURL,
                       std::string multipartMimeBoundary);

    // Whole seconds since 1970, in decimal.
    static std::string currentTimestampString();
    const std::string &multipartURL() const { return m_multipartURL; }
    const std::string &multipartMimeBoundary() const { return m_multipartMimeBoundary; }
    void setPackageLock(std::shared_ptr<TRLFileLock> lock) { m_packageLock = std::move(lock); }

protected:
    void main() override;

private:
    std::shared_ptr<TLYUploader> m_uploader;
    std::string m_tallyURL;
    std::optional<std::string> m_apiKey;
    std::string m_multipartURL;
    std::string m_multipartMimeBoundary;
    std::shared_ptr<TRLFileLock> m_packageLock;
};
