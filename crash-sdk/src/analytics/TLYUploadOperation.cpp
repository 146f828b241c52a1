/*
 * Turns one multipart file on disk into a POST request and passes it to the uploader. The request
 * carries only headers; the body is read from the file, whose path goes along with the request.
 * The file's stem serves as the upload's unique name, and ownership of the package lock moves to
 * the uploader.
 */
#include "Tally/TLYUploadOperation.h"

#include "Tally/TLYFileUtils.h"
#include "Tally/TLYLogger.h"
#include "Tally/TLYSeams.h"
#include "Tally/TLYUploader.h"

#include "Trellis/TRLFileLock.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "pf/URL.h"
#include "pf/URLRequest.h"

#include <cinttypes>
#include <cstdio>

TLYUploadOperation::TLYUploadOperation(std::shared_ptr<TLYUploader> uploader, std::string tallyURL,
                                       std::optional<std::string> apiKey, std::string multipartURL,
                                       std::string multipartMimeBoundary)
    : m_uploader(std::move(uploader))
    , m_tallyURL(std::move(tallyURL))
    , m_apiKey(std::move(apiKey))
    , m_multipartURL(std::move(multipartURL))
    , m_multipartMimeBoundary(std::move(multipartMimeBoundary))
{ }

std::string TLYUploadOperation::currentTimestampString()
{
    // A 64-bit number has at most 20 digits, so it fits with its terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%" PRIu64, static_cast<std::uint64_t>(TLYNow()));
    return text;
}

void TLYUploadOperation::main()
{
    if (!m_uploader)
        return;
    pf::URLRequest request(pf::URL::fromString(m_tallyURL));
    request.setHTTPMethod("POST");
    request.setValue(TRLMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(
                         m_multipartMimeBoundary),
                     "Content-Type");
    // A size of zero leaves Content-Length out instead of announcing an empty body.
    if (const std::uint64_t size = TLYFileUtils::fileSizeAtURL(m_multipartURL))
        request.setValue(std::to_string(size), "Content-Length");
    request.setValue(std::string(kUserAgent), "User-Agent");
    request.setValue(std::string(kDeveloperToken), "X-FAULTLINE-DEVELOPER-TOKEN");
    request.setValue(std::string("Tally Mac SDK"), "X-FAULTLINE-API-CLIENT-TYPE");
    request.setValue(std::string("29"), "X-FAULTLINE-API-CLIENT-VERSION");
    request.setValue(std::string("1.3.6"), "X-FAULTLINE-API-CLIENT-DISPLAY-VERSION");
    request.setValue(std::string("29"), "X-FAULTLINE-API-CLIENT-BUILD-VERSION");
    request.setValue(m_apiKey, "X-FAULTLINE-API-KEY");
    request.setValue(currentTimestampString(), "X-Faultline-Api-Client-Packaged-Timestamp");
    const std::string name = TLYFileUtils::stem(m_multipartURL);
    TLYLogger::sharedLogger().log("Transmitting packaged events for '%s'.", name.c_str());
    // The lock is moved out, so from here on this operation no longer keeps the package locked.
    // The name is what the uploader uses to recognise a second start of the same package.
    m_uploader->startUploadRequest(request, m_multipartURL, name, std::move(m_packageLock));
}
