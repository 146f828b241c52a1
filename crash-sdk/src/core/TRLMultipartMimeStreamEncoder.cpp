/*
 * Writes a multipart/form-data body to an output stream, part by part. encode() sets the order:
 * beginEncoding() opens the stream and writes the header, the block adds values and files, and
 * endEncoding() writes the closing boundary and closes the stream. All bytes pass through
 * writeAll(), which counts them for Content-Length and remembers the first failure until the next
 * beginEncoding(). A part with unusable input is logged and left out without failing the body,
 * whereas a read or write error midway fails all of it.
 */
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "Faultline/FLTUtilities.h"
#include "Trellis/TRLLog.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kLogCategory = "Trellis";

// The text a value part carries; nullopt for values that have none.
std::optional<std::string> valueText(const pf::Value &value)
{
    if (const std::string *text = value.stringIf())
        return *text;
    if (const bool *flag = value.boolIf())
        return std::string(*flag ? "1" : "0");
    if (const std::int64_t *integer = value.integerIf())
        return std::to_string(*integer);
    if (const double *real = value.realIf()) {
        // to_chars writes the shortest text that reads back as the same double, with a decimal
        // point in any locale, so 0.1 gives "0.1". It adds no terminator, hence the end pointer;
        // 64 characters are ample for that form.
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
        return std::string(buffer, result.ptr);
    }
    return std::nullopt;
}

std::string describe(const pf::Value &value)
{
    return valueText(value).value_or(value.isNull() ? "(null)" : "(no text form)");
}

// Closes the descriptor on every way out of addFile().
struct FileCloser
{
    // Negative when open() failed; there is nothing to close then.
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// The content is not searched for the boundary, so a part that contained it would be cut there. A
// fresh UUID makes that practically impossible.
std::string TRLMultipartMimeStreamEncoder::generateBoundary()
{
    return FLTGenerateUUID();
}

std::unique_ptr<TRLMultipartMimeStreamEncoder>
TRLMultipartMimeStreamEncoder::encoderWithStream(std::shared_ptr<pf::OutputStream> stream,
                                                 std::optional<std::string> boundary)
{
    return std::make_unique<TRLMultipartMimeStreamEncoder>(std::move(stream), std::move(boundary));
}

std::string
TRLMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(const std::string &boundary)
{
    // The boundary is written without quotes, so one supplied by a caller must consist of
    // characters that a header parameter allows unquoted.
    return "multipart/form-data; boundary=" + boundary;
}

bool TRLMultipartMimeStreamEncoder::populateRequest(
    pf::URLRequest &request, const std::function<void(TRLMultipartMimeStreamEncoder &)> &block)
{
    // The body is built in memory, and the request is touched only after success, so a failed
    // encoding leaves it as it was.
    TRLMultipartMimeStreamEncoder encoder(pf::OutputStream::toMemory(), generateBoundary());
    if (!encoder.encode([&] { block(encoder); })) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to encode the multipart request body");
        return false;
    }
    request.setValue(encoder.contentTypeHTTPHeaderValue(), "Content-Type");
    request.setValue(encoder.contentLengthHTTPHeaderValue(), "Content-Length");
    request.setHTTPBody(encoder.outputStream()->dataWrittenToMemory().value_or(pf::Data {}));
    return true;
}

// Only an absent boundary is replaced by a generated one; an empty string is kept. Nothing is
// written until beginEncoding().
TRLMultipartMimeStreamEncoder::TRLMultipartMimeStreamEncoder(
    std::shared_ptr<pf::OutputStream> stream, std::optional<std::string> boundary)
    : m_boundary(boundary ? std::move(*boundary) : generateBoundary())
    , m_outputStream(std::move(stream))
{ }

bool TRLMultipartMimeStreamEncoder::encode(const std::function<void()> &block)
{
    beginEncoding();
    if (block)
        block();
    // Runs after a failure too, so that the stream is closed. With a null block the body is just
    // header and footer.
    endEncoding();
    return !m_failed;
}

void TRLMultipartMimeStreamEncoder::beginEncoding()
{
    // Resetting both lets one encoder object start over; a failure left from the last run would
    // block every write.
    m_length = 0;
    m_failed = false;
    if (!m_outputStream) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "No stream to encode into");
        m_failed = true;
        return;
    }
    m_outputStream->open();
    writeData(headerData());
}

void TRLMultipartMimeStreamEncoder::endEncoding()
{
    // After a failure this writes nothing, so a broken body does not get a closing boundary that
    // makes it look complete.
    writeData(footerData());
    if (m_outputStream)
        m_outputStream->close();
}

pf::Data TRLMultipartMimeStreamEncoder::headerData() const
{
    // This line is part of the body and is counted in its length. It stands before the first
    // boundary, where multipart readers skip it as preamble; its line break also puts that
    // boundary on a line of its own.
    return pf::dataFromString("MIME-Version: 1.0\r\n");
}

pf::Data TRLMultipartMimeStreamEncoder::footerData() const
{
    // The two trailing dashes mark the last boundary. No line break is needed in front, as the
    // header and each part end with one.
    return pf::dataFromString("--" + m_boundary + "--\r\n");
}

std::string TRLMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const
{
    return contentTypeHTTPHeaderValueWithBoundary(m_boundary);
}

// Complete only after endEncoding(); before that the footer is not counted.
std::string TRLMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const
{
    return std::to_string(m_length);
}

// A raw quote would end the quoted name and a raw line break would start a new header line, so a"b
// becomes a%22b. A percent sign stays as it is, so the text cannot be decoded without ambiguity.
std::string TRLMultipartMimeStreamEncoder::escapedName(const std::string &name)
{
    std::string escaped;
    escaped.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        case '"':
            escaped += "%22";
            break;
        case '\r':
            escaped += "%0D";
            break;
        case '\n':
            escaped += "%0A";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

void TRLMultipartMimeStreamEncoder::addValue(const pf::Value &value, const std::string &fieldName)
{
    const std::optional<std::string> text = valueText(value);
    // An empty string is a valid value and gives a part with no content; only types without a text
    // form are turned away.
    if (!text || fieldName.empty()) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "name (%s) or value (%s) is invalid",
               fieldName.c_str(), describe(value).c_str());
        return;
    }
    // The value itself needs no escaping, because the next boundary ends it, not a quote or a line
    // break.
    writeData(pf::dataFromString("--" + m_boundary + "\r\nContent-Disposition: form-data; name=\""
                                 + escapedName(fieldName) + "\"\r\nContent-Type: text/plain\r\n\r\n"
                                 + *text + "\r\n"));
}

// Ends with the blank line that separates headers from content, so the file's bytes must follow
// directly, and then a line break. The MIME type is escaped as well, to keep it on its header
// line.
std::string TRLMultipartMimeStreamEncoder::fileHead(const std::string &fileName,
                                                    const std::optional<std::string> &mimeType,
                                                    const std::string &fieldName) const
{
    std::string head = "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\""
        + escapedName(fieldName) + "\"; filename=\"" + escapedName(fileName) + "\"\r\n";
    if (mimeType)
        head += "Content-Type: " + escapedName(*mimeType)
            + "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    else
        head += "Content-Type: application/octet-stream\r\n\r\n";
    return head;
}

void TRLMultipartMimeStreamEncoder::addFileData(const pf::Data &data, const std::string &fileName,
                                                const std::optional<std::string> &mimeType,
                                                const std::string &fieldName)
{
    if (data.empty()) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to MIME encode data with zero length (%s)",
               fieldName.c_str());
        return;
    }
    if (fieldName.empty() || fileName.empty()) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "name (%s) or fieldname (%s) is invalid",
               fieldName.c_str(), fileName.c_str());
        return;
    }
    // The closing line break belongs to the next boundary and not to the file. The chain stops at
    // the first write that fails.
    if (writeData(pf::dataFromString(fileHead(fileName, mimeType, fieldName))) && writeData(data))
        writeData(pf::dataFromString("\r\n"));
}

void TRLMultipartMimeStreamEncoder::addFile(const std::string &path, const std::string &fileName,
                                            const std::optional<std::string> &mimeType,
                                            const std::string &fieldName)
{
    // The file is checked through the open descriptor, so the checks and the reads concern the
    // same file even if the path is replaced meanwhile. Directories, pipes and empty files are
    // turned away before a byte of the part is written.
    FileCloser file {::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat info = {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_size == 0) {
        if (file.fd < 0)
            TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to open %s: %s", path.c_str(),
                   strerror(errno));
        TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to MIME encode data with zero length (%s)",
               fieldName.c_str());
        return;
    }
    if (fieldName.empty() || fileName.empty()) {
        TRLLog(TRLLogLevel::Error, kLogCategory, "name (%s) or fieldname (%s) is invalid",
               fieldName.c_str(), fileName.c_str());
        return;
    }
    if (!writeData(pf::dataFromString(fileHead(fileName, mimeType, fieldName))))
        return;
    // Copying in chunks keeps memory use constant whatever the size of the file.
    std::vector<std::uint8_t> chunk(kFileChunkSize);
    for (;;) {
        const ssize_t count = ::read(file.fd, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to read %s: %s", path.c_str(),
                   strerror(errno));
            // The part's head is already in the stream and cannot be taken back, so the whole body
            // counts as failed. writeAll() knows nothing of read errors, hence the flag is set
            // here.
            m_failed = true;
            return;
        }
        // Reading goes on to the end of the file and not to the size seen earlier. If the file
        // grows or shrinks meanwhile, the counted length still matches what was written.
        if (count == 0)
            break;
        if (!writeAll(chunk.data(), static_cast<std::size_t>(count))) {
            TRLLog(TRLLogLevel::Error, kLogCategory, "Failed to write data to stream");
            return;
        }
    }
    writeData(pf::dataFromString("\r\n"));
}

bool TRLMultipartMimeStreamEncoder::writeAll(const std::uint8_t *bytes, std::size_t length)
{
    // After one failure the body is broken; writing more would only hide it.
    if (m_failed || !m_outputStream) {
        m_failed = true;
        return false;
    }
    // A stream may accept less than offered: if it takes 4 of 10 bytes, the next round offers the
    // remaining 6 from byte 4 on.
    while (length > 0) {
        const long written = m_outputStream->write(bytes, length);
        // Zero counts as a failure too, since a stream that accepts nothing would keep this loop
        // going forever.
        if (written <= 0) {
            m_failed = true;
            return false;
        }
        m_length += static_cast<std::uint64_t>(written);
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

bool TRLMultipartMimeStreamEncoder::writeData(const pf::Data &data)
{
    if (writeAll(data.data(), data.size()))
        return true;
    TRLLog(TRLLogLevel::Error, kLogCategory, "Failed to write data to stream");
    return false;
}

// Adds raw bytes to the body without boundary or headers; they are counted in the length, and the
// caller is responsible for the framing.
bool TRLMultipartMimeStreamEncoder::writeBytes(const void *bytes, std::size_t length)
{
    if (writeAll(static_cast<const std::uint8_t *>(bytes), length))
        return true;
    TRLLog(TRLLogLevel::Error, kLogCategory, "Failed to write bytes to stream");
    return false;
}
