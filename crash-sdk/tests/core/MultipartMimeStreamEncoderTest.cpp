/*
 * Checks the multipart/form-data encoder byte for byte, on good streams, on slow and full ones,
 * and from files as well as memory. Most tests pass a function that adds parts to encodeToText,
 * which runs it inside encode() on a memory stream, compares the encoder's length with the bytes
 * written and returns the body. Refused parts leave no bytes in the body, so LogLines collects the
 * log lines that tell of them. StingyStream stands in for a stream that takes data in small pieces
 * and then fails.
 */
#include "Trellis/TRLMultipartMimeStreamEncoder.h"

#include "pf/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// Collects the "Trellis" lines logged while alive.
class LogLines
{
public:
    // Listens at the platform log, which gets the kit's lines only while no kit capture is set.
    // Other categories are filtered out, so counts cover the kit's lines alone.
    LogLines()
    {
        pf::log::setSink([this](pf::log::Level, std::string_view category, std::string_view text) {
            std::lock_guard guard(m_mutex);
            if (category == "Trellis")
                m_lines.emplace_back(text);
        });
    }
    // The sink holds `this` and has to be cleared before the list goes away.
    ~LogLines() { pf::log::setSink({}); }
    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// A stream that takes at most `chunk` bytes per write and fails after
// `capacity` bytes in all.
class StingyStream : public pf::OutputStream
{
public:
    StingyStream(std::size_t chunk, std::size_t capacity) : m_chunk(chunk), m_capacity(capacity) { }
    void open() override { setStatusLocked(pf::StreamStatus::Open); }
    void close() override { setStatusLocked(pf::StreamStatus::Closed); }
    // Follows the stream convention of returning the count taken, which may be less than asked, or
    // -1 on failure. With 49 of 50 bytes held and a chunk of 7, a write of 7 takes one byte and
    // the next write returns -1.
    long write(const std::uint8_t *buffer, std::size_t length) override
    {
        if (m_bytes.size() >= m_capacity)
            return -1;
        // The third term cannot wrap below zero, because the check above has already returned when
        // the stream is full.
        const std::size_t count = std::min({length, m_chunk, m_capacity - m_bytes.size()});
        m_bytes.insert(m_bytes.end(), buffer, buffer + count);
        return static_cast<long>(count);
    }
    bool hasSpaceAvailable() const override { return m_bytes.size() < m_capacity; }
    std::string text() const { return std::string(m_bytes.begin(), m_bytes.end()); }

private:
    std::size_t m_chunk;
    std::size_t m_capacity;
    pf::Data m_bytes;
};

// Parts have to be added inside encode(), which writes the opening line before them and the
// closing boundary after them. `length`, when given, receives the encoder's byte count.
std::string encodeToText(const std::string &boundary,
                         const std::function<void(TRLMultipartMimeStreamEncoder &)> &parts,
                         std::uint64_t *length = nullptr)
{
    auto stream = pf::OutputStream::toMemory();
    TRLMultipartMimeStreamEncoder encoder(stream, boundary);
    // True is expected even when a part is refused: encode() reports trouble with the stream, not
    // with the parts.
    EXPECT_TRUE(encoder.encode([&] { parts(encoder); }));
    const std::string body = pf::stringFromData(stream->dataWrittenToMemory().value());
    EXPECT_EQ(encoder.length(), body.size());
    if (length)
        *length = encoder.length();
    return body;
}

// Creates the file and leaves it on disk, so the caller has to unlink it.
std::string writeTemporaryFile(const std::string &contents)
{
    // A writable array, because mkstemp replaces the six X characters in place with the name it
    // chose.
    char path[] = "/tmp/trellis-encoder-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
    return path;
}

TEST(MultipartMimeStreamEncoder, oneValuePartIsTheKnownBody)
{
    auto stream = pf::OutputStream::toMemory();
    TRLMultipartMimeStreamEncoder encoder(stream, std::string("B1"));
    ASSERT_TRUE(encoder.encode([&] { encoder.addValue(pf::Value("v"), "k"); }));
    const std::string expected = "MIME-Version: 1.0\r\n"
                                 "--B1\r\n"
                                 "Content-Disposition: form-data; name=\"k\"\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "\r\n"
                                 "v\r\n"
                                 "--B1--\r\n";
    // Checks the literal itself. Its lines count 19, 6, 42, 26, 2, 3 and 8 bytes with their line
    // ends, which makes 106, the value the length header must show.
    EXPECT_EQ(expected.size(), 106u);
    EXPECT_EQ(pf::stringFromData(*stream->dataWrittenToMemory()), expected);
    EXPECT_EQ(encoder.contentLengthHTTPHeaderValue(), "106");
    EXPECT_EQ(encoder.contentTypeHTTPHeaderValue(), "multipart/form-data; boundary=B1");
    // The test neither opened nor closed the stream: encode() does both. The memory can still be
    // read afterwards.
    EXPECT_EQ(stream->streamStatus(), pf::StreamStatus::Closed);
}

// A refused part must leave nothing behind, not even a boundary line. Such rows expect just head
// and foot and one log line.
TEST(MultipartMimeStreamEncoder, partsAsWritten)
{
    const std::string head = "MIME-Version: 1.0\r\n";
    const std::string foot = "--X--\r\n";
    // Shared by the number rows, which differ only in the text after the blank line: 42 gives "42"
    // and 1.5 gives "1.5".
    const std::string valueHead = "--X\r\nContent-Disposition: form-data; name=\"n\"\r\n"
                                  "Content-Type: text/plain\r\n\r\n";
    struct Case
    {
        const char *name;
        std::function<void(TRLMultipartMimeStreamEncoder &)> parts;
        std::string body;
        std::size_t logLines;
    };
    const std::vector<Case> cases = {
        {"empty block", [](auto &) {}, head + foot, 0},
        {"integer", [](auto &e) { e.addValue(pf::Value(42), "n"); },
         head + valueHead + "42\r\n" + foot, 0},
        {"real", [](auto &e) { e.addValue(pf::Value(1.5), "n"); },
         head + valueHead + "1.5\r\n" + foot, 0},
        {"null value refused", [](auto &e) { e.addValue(pf::Value(), "n"); }, head + foot, 1},
        {"empty field name refused", [](auto &e) { e.addValue(pf::Value("v"), ""); }, head + foot,
         1},
        {"file without type",
         [](auto &e) { e.addFileData(pf::dataFromString("AB"), "f.bin", std::nullopt, "n"); },
         head
             + "--X\r\nContent-Disposition: form-data; name=\"n\"; filename=\"f.bin\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\nAB\r\n"
             + foot,
         0},
        {"file with type",
         [](auto &e) { e.addFileData(pf::dataFromString("AB"), "f.gz", "application/gzip", "n"); },
         head
             + "--X\r\nContent-Disposition: form-data; name=\"n\"; filename=\"f.gz\"\r\n"
               "Content-Type: application/gzip\r\nContent-Transfer-Encoding: binary\r\n\r\n"
               "AB\r\n"
             + foot,
         0},
        {"zero-length file refused", [](auto &e) { e.addFileData({}, "f", std::nullopt, "n"); },
         head + foot, 1},
        {"empty file name refused",
         [](auto &e) { e.addFileData(pf::dataFromString("A"), "", std::nullopt, "n"); },
         head + foot, 1},
        // A name must not end the quoted string or the header line.
        {"names escaped",
         [](auto &e) {
             // The quote, carriage return and line feed become %22, %0D and %0A, while the colon
             // and blank stay, so the whole name remains on one header line.
             e.addFileData(pf::dataFromString("A"), "a\"\r\nX-Injected: 1", std::nullopt, "q\"r");
         },
         head
             + "--X\r\nContent-Disposition: form-data; name=\"q%22r\"; "
               "filename=\"a%22%0D%0AX-Injected: 1\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\nA\r\n"
             + foot,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        EXPECT_EQ(encodeToText("X", c.parts), c.body);
        EXPECT_EQ(log.lines().size(), c.logLines);
    }
}

TEST(MultipartMimeStreamEncoder, shortWritesAreContinuedAndFailuresReported)
{
    // Kept as a function because the same parts are encoded three times, on three different
    // streams.
    const auto parts = [](TRLMultipartMimeStreamEncoder &e) {
        e.addValue(pf::Value("value"), "field");
        e.addFileData(pf::Data(1000, 'z'), "f", std::nullopt, "file");
    };
    const std::string whole = encodeToText("B", parts);

    // Three bytes per write with room for about a million, so the stream never fills. The encoder
    // has to repeat each longer write from where the last one stopped, or the text would have
    // gaps.
    auto stingy = std::make_shared<StingyStream>(3, 1 << 20);
    TRLMultipartMimeStreamEncoder partial(stingy, std::string("B"));
    EXPECT_TRUE(partial.encode([&] { parts(partial); }));
    EXPECT_EQ(stingy->text(), whole);
    EXPECT_EQ(partial.length(), whole.size());

    LogLines log;
    // Fifty bytes run out in the first part's headers: the opening line takes 19 and "--B" with
    // its line end 5, which leaves 26 for a longer Content-Disposition line.
    auto full = std::make_shared<StingyStream>(7, 50);
    TRLMultipartMimeStreamEncoder failing(full, std::string("B"));
    EXPECT_FALSE(failing.encode([&] { parts(failing); }));
    EXPECT_TRUE(failing.failed());
    // The length counts the bytes the stream took, not those the encoder tried to write.
    EXPECT_EQ(failing.length(), 50u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().front(), "Failed to write data to stream");
    // The failure lasts beyond encode(): a later direct write is refused as well and logs a text
    // of its own.
    EXPECT_FALSE(failing.writeBytes("x", 1));
    EXPECT_EQ(log.lines().back(), "Failed to write bytes to stream");
}

TEST(MultipartMimeStreamEncoder, filesAreStreamedLikeTheirData)
{
    std::string contents;
    // Running numbers make the chunks differ, so a lost, repeated or swapped chunk would show. The
    // size is three whole chunks and a short rest, which covers the last partial read too.
    for (int i = 0; contents.size() < 3 * TRLMultipartMimeStreamEncoder::kFileChunkSize + 17; ++i)
        contents += std::to_string(i) + ",";
    const std::string path = writeTemporaryFile(contents);
    const std::string fromFile
        = encodeToText("B", [&](auto &e) { e.addFile(path, "log.txt", "text/plain", "file"); });
    const std::string fromData = encodeToText("B", [&](auto &e) {
        e.addFileData(pf::dataFromString(contents), "log.txt", "text/plain", "file");
    });
    // Reading in chunks must give the same bytes as passing the contents at once, headers
    // included.
    EXPECT_EQ(fromFile, fromData);
    ::unlink(path.c_str());

    LogLines log;
    // An empty file and, further down, a path that does not exist both end as a body without
    // parts.
    const std::string empty = writeTemporaryFile("");
    EXPECT_EQ(encodeToText("B", [&](auto &e) { e.addFile(empty, "f", std::nullopt, "n"); }),
              "MIME-Version: 1.0\r\n--B--\r\n");
    ::unlink(empty.c_str());
    EXPECT_EQ(encodeToText(
                  "B", [&](auto &e) { e.addFile("/nonexistent/trellis", "f", std::nullopt, "n"); }),
              "MIME-Version: 1.0\r\n--B--\r\n");
    // The last line comes from the path that does not exist. It is reported with the same text as
    // empty data.
    EXPECT_EQ(log.lines().back(), "Unable to MIME encode data with zero length (n)");
}

TEST(MultipartMimeStreamEncoder, nonRegularFileIsRefused)
{
    auto stream = pf::OutputStream::toMemory();
    // No boundary is given here, so the encoder makes one itself.
    TRLMultipartMimeStreamEncoder encoder(stream);
    LogLines log;
    // "/tmp" exists but is a directory, so being able to find the path is not enough. The refusal
    // still leaves encode() true, as the stream itself did not fail.
    EXPECT_TRUE(encoder.encode([&] { encoder.addFile("/tmp", "f", std::nullopt, "n"); }));
    EXPECT_EQ(log.lines().back(), "Unable to MIME encode data with zero length (n)");
}

TEST(MultipartMimeStreamEncoder, populatesRequestAndMakesUUIDBoundaries)
{
    // The request is only filled in, never sent, so nothing has to listen at this address.
    pf::URLRequest request(pf::URL::fromString("http://127.0.0.1/"));
    ASSERT_TRUE(TRLMultipartMimeStreamEncoder::populateRequest(
        request, [](TRLMultipartMimeStreamEncoder &e) { e.addValue(pf::Value("v"), "k"); }));
    const std::string contentType = request.valueForHTTPHeaderField("Content-Type").value();
    const std::string prefix = "multipart/form-data; boundary=";
    // rfind with position 0 tests whether the value starts with the prefix. It has to hold before
    // the boundary is cut off behind it.
    ASSERT_EQ(contentType.rfind(prefix, 0), 0u);
    const std::string boundary = contentType.substr(prefix.size());
    // The length of a UUID's text: 32 hexadecimal digits and 4 hyphens. The next check also
    // requires the digits to be upper case.
    EXPECT_EQ(boundary.size(), 36u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    const std::string body = pf::stringFromData(request.httpBody().value());
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(body.size()));
    // The boundary announced in the header has to be the one that closes the body, or a receiver
    // could not split it.
    EXPECT_NE(body.find("--" + boundary + "--\r\n"), std::string::npos);
    EXPECT_NE(TRLMultipartMimeStreamEncoder::generateBoundary(), boundary);
}

} // namespace
