#pragma once

#include "pf/Data.h"
#include "pf/OutputStream.h"
#include "pf/URLRequest.h"
#include "pf/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Writes one multipart/form-data body piece by piece into an output stream,
// so that large payloads never sit in memory as one block.
//
// Usage: create, encode() with a block that adds the parts (encode opens and
// closes the stream, so hand over an unopened one), then read the header
// values. Invalid parts are skipped with a log line and keep the body
// well-formed. A stream or file error fails the whole encode(): it returns
// false and failed() stays true. Field and file names are escaped the way
// HTML forms do it, so they cannot end the quoted string or the header line.
//
// Not thread-safe: one body is encoded on one thread.
class TRLMultipartMimeStreamEncoder
{
public:
    // Size of the pieces addFile() reads and writes.
    static constexpr std::size_t kFileChunkSize = 64 * 1024;

    static std::string generateBoundary();
    static std::unique_ptr<TRLMultipartMimeStreamEncoder>
    encoderWithStream(std::shared_ptr<pf::OutputStream> stream,
                      std::optional<std::string> boundary = std::nullopt);
    static std::string contentTypeHTTPHeaderValueWithBoundary(const std::string &boundary);
    // Encodes into memory with a fresh boundary and sets the request's
    // Content-Type, Content-Length and body. False (and the request left
    // as it was) when encoding failed.
    static bool populateRequest(pf::URLRequest &request,
                                const std::function<void(TRLMultipartMimeStreamEncoder &)> &block);

    TRLMultipartMimeStreamEncoder(std::shared_ptr<pf::OutputStream> stream,
                                  std::optional<std::string> boundary = std::nullopt);

    // beginEncoding, the block, endEncoding; true when every byte went out.
    bool encode(const std::function<void()> &block);
    void beginEncoding();
    void endEncoding();

    pf::Data headerData() const;
    pf::Data footerData() const;
    std::string contentTypeHTTPHeaderValue() const;
    std::string contentLengthHTTPHeaderValue() const;

    // Strings as they are, numbers as their decimal text; null is refused.
    void addValue(const pf::Value &value, const std::string &fieldName);
    void addFileData(const pf::Data &data, const std::string &fileName,
                     const std::optional<std::string> &mimeType, const std::string &fieldName);
    // Streams the file in chunks of kFileChunkSize; an empty or unreadable
    // file is refused as zero length before anything is written.
    void addFile(const std::string &path, const std::string &fileName,
                 const std::optional<std::string> &mimeType, const std::string &fieldName);

    // Writes all bytes, continuing short writes; false (with a log line and
    // failed() set) when the stream refuses.
    bool writeData(const pf::Data &data);
    bool writeBytes(const void *bytes, std::size_t length);

    std::uint64_t length() const { return m_length; }
    const std::string &boundary() const { return m_boundary; }
    const std::shared_ptr<pf::OutputStream> &outputStream() const { return m_outputStream; }
    bool failed() const { return m_failed; }

    // A field or file name as it goes between the quotes of the disposition.
    static std::string escapedName(const std::string &name);

private:
    bool writeAll(const std::uint8_t *bytes, std::size_t length);
    std::string fileHead(const std::string &fileName, const std::optional<std::string> &mimeType,
                         const std::string &fieldName) const;

    std::uint64_t m_length = 0;
    std::string m_boundary;
    std::shared_ptr<pf::OutputStream> m_outputStream;
    bool m_failed = false;
};
