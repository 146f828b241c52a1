/*
 * Builds the multipart/form-data body of an HTTP request from files, streams and blocks of bytes.
 * The append methods pair headers with a body and hand both to appendPart, which stamps the part
 * with the form's one boundary and adds it to a shared body stream.
 * requestByFinalizingMultipartFormData then attaches that stream to the stored request and sets
 * the headers that describe it. Parts have to be added before that call, since the Content-Length
 * is worked out there from the parts present.
 */
#include "Kestrane/NLStreamingMultipartFormData.h"

#include "Kestrane/NLURLRequestSerialization.h"
#include "NLLocalizedText.h"
#include "NLPartBytes.h"

#include <pf/FileURL.h>
#include <pf/MimeType.h>
#include <pf/Strings.h>
#include <pf/URLError.h>

#include <random>

#include <sys/stat.h>

const unsigned long kNLUploadStream3GSuggestedPacketSize = 1024 * 16;
const double kNLUploadStream3GSuggestedDelay = 0.2;

namespace {

// Both numbers are padded to eight hex digits, so the boundary is always 25 characters long: 0x1A
// and 0xFF give "Boundary+0000001A000000FF".
std::string createBoundary()
{
    // Opening the system's random source costs more than the rest of a
    // form; each thread keeps one open.
    thread_local std::random_device random;
    return pf::str::format("Boundary+%08X%08X", unsigned(random()), unsigned(random()));
}

// The reason doubles as the lookup key of its localized text. The code is URLErrorBadURL for a
// missing file as well, so callers can tell the cases apart only by the reason.
pf::Error fileURLError(const char *reason)
{
    return pf::Error(
        NLURLRequestSerializationErrorDomain, pf::URLErrorBadURL,
        pf::Dictionary {{pf::kLocalizedFailureReasonErrorKey, NLLocalizedString(reason)}});
}

std::string lastPathComponent(const std::string &path)
{
    // Trailing slashes go first, or "/tmp/a/" would give an empty name instead of "a". The loop
    // stops at one character, so "/" stays whole and then yields an empty string; a path without a
    // slash is returned as it is.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

NLStreamingMultipartFormData::NLStreamingMultipartFormData(const pf::URLRequest &request,
                                                           unsigned long stringEncoding)
    : m_request(request)
    , m_stringEncoding(stringEncoding)
    , m_boundary(createBoundary())
    , m_bodyStream(std::make_shared<NLMultipartBodyStream>(stringEncoding))
{ }

std::string NLStreamingMultipartFormData::escapedDispositionName(const std::string &name)
{
    std::string escaped;
    for (const char c : name) {
        // A bare quote would end the quoted value early, and a line break would start a new
        // header. The name a"b followed by CR LF becomes a%22b%0D%0A; other bytes, non-ASCII ones
        // included, pass unchanged.
        if (c == '"')
            escaped += "%22";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

namespace {

pf::Dictionary fileHeaders(const std::string &name, const std::string &fileName,
                           const std::string &mimeType)
{
    return pf::Dictionary {
        {"Content-Disposition",
         pf::str::format("form-data; name=\"%s\"; filename=\"%s\"",
                         NLStreamingMultipartFormData::escapedDispositionName(name).c_str(),
                         NLStreamingMultipartFormData::escapedDispositionName(fileName).c_str())},
        // A type is one line: a line break in it would start a header.
        {"Content-Type", NLStreamingMultipartFormData::escapedDispositionName(mimeType)}};
}

} // namespace

void NLStreamingMultipartFormData::appendPart(pf::Dictionary headers, NLHTTPBodyPart::Body body,
                                              std::uint64_t length)
{
    auto part = std::make_shared<NLHTTPBodyPart>();
    part->stringEncoding = m_stringEncoding;
    part->headers = std::move(headers);
    // The same boundary goes into the parts and into the Content-Type header; a part with another
    // one could not be found by the receiver.
    part->boundary = m_boundary;
    part->body = std::move(body);
    part->bodyContentLength = length;
    m_bodyStream->appendHTTPBodyPart(std::move(part));
}

bool NLStreamingMultipartFormData::appendPartWithFileURL(const pf::URL &fileURL,
                                                         const std::string &name,
                                                         pf::OptError *error)
{
    // The file's own name, not its URL's escaped form ("my%20file.txt").
    const std::string fileName
        = lastPathComponent(pf::filePathOfURL(fileURL).value_or(fileURL.path()));
    // No check is made here: the overload called refuses a URL that is not a file URL, so the
    // fallback to the URL's path above only has to produce some name.
    return appendPartWithFileURL(fileURL, name, fileName, pf::mimeTypeForFileName(fileName), error);
}

bool NLStreamingMultipartFormData::appendPartWithFileURL(const pf::URL &fileURL,
                                                         const std::string &name,
                                                         const std::string &fileName,
                                                         const std::string &mimeType,
                                                         pf::OptError *error)
{
    const std::optional<std::string> path = pf::filePathOfURL(fileURL);
    // The checks run from cheap to specific, and a failed one returns before appendPart, so the
    // form is unchanged by a refused file. The error is written only if the caller passed a place
    // for it.
    if (fileURL.scheme().value_or("") != "file" || !path) {
        if (error)
            *error = fileURLError("Expected URL to be a file URL");
        return false;
    }
    // F_OK asks whether the path exists, not whether it may be read.
    if (access(path->c_str(), F_OK) != 0) {
        if (error)
            *error = fileURLError("File URL not reachable.");
        return false;
    }
    struct stat attributes
    { };
    if (stat(path->c_str(), &attributes) != 0) {
        if (error)
            *error = pf::Error::posix(errno, *path);
        return false;
    }
    // The part holds the URL, not the bytes, while the length is the size at this moment: the file
    // has to keep that size until the form has been sent.
    appendPart(fileHeaders(name, fileName, mimeType), fileURL,
               static_cast<std::uint64_t>(attributes.st_size));
    return true;
}

void NLStreamingMultipartFormData::appendPartWithInputStream(
    std::shared_ptr<pf::InputStream> inputStream, const std::string &name,
    const std::string &fileName, std::uint64_t length, const std::string &mimeType)
{
    // The length is taken on the caller's word and not compared with the stream; it has to be the
    // exact number of bytes the stream will give.
    appendPart(fileHeaders(name, fileName, mimeType), std::move(inputStream), length);
}

void NLStreamingMultipartFormData::appendPartWithFileData(const pf::Data &data,
                                                          const std::string &name,
                                                          const std::string &fileName,
                                                          const std::string &mimeType)
{
    appendPart(fileHeaders(name, fileName, mimeType), NLPartBytes::copyOf(data), data.size());
}

void NLStreamingMultipartFormData::appendPartWithFormData(const pf::Data &data,
                                                          const std::string &name)
{
    // A plain field carries neither a filename nor a Content-Type, which is what sets it apart
    // from a file part.
    appendPart(pf::Dictionary {{"Content-Disposition",
                                pf::str::format("form-data; name=\"%s\"",
                                                escapedDispositionName(name).c_str())}},
               NLPartBytes::copyOf(data), data.size());
}

void NLStreamingMultipartFormData::appendPartWithHeaders(const pf::Dictionary &headers,
                                                         const pf::Data &body)
{
    // These headers go in as given, without the escaping the other methods apply, so the caller
    // has to escape names itself.
    appendPart(headers, NLPartBytes::copyOf(body), body.size());
}

void NLStreamingMultipartFormData::throttleBandwidthWithPacketSize(unsigned long numberOfBytes,
                                                                   double delay)
{
    m_bodyStream->setNumberOfBytesInPacket(numberOfBytes);
    m_bodyStream->setDelay(delay);
}

pf::URLRequest NLStreamingMultipartFormData::requestByFinalizingMultipartFormData()
{
    // A form without parts returns the request untouched: no body stream, no multipart header.
    if (m_bodyStream->isEmpty())
        return m_request;
    // Comes before contentLength() is asked, so that the length is that of the stream with its
    // opening and closing boundaries in place.
    m_bodyStream->setInitialAndFinalBoundaries();
    m_request.setHTTPBodyStream(m_bodyStream);
    m_request.setValue("multipart/form-data; boundary=" + m_boundary, "Content-Type");
    m_request.setValue(
        pf::str::format("%llu", static_cast<unsigned long long>(m_bodyStream->contentLength())),
        "Content-Length");
    return m_request;
}
