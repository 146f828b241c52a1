/*
 * Checks the multipart/form-data bodies built for uploads: their exact bytes, their declared
 * length and what happens when a part fails. The usual path is to append parts to a form, finalize
 * it into a request, and read the request's body stream to its end with readAll for comparison.
 * Other tests go through the request serializer or the operation manager, and where work completes
 * by callback they run the main loop until it has come in. Fixture tests have a temporary
 * directory holding one small file.
 */
#include <Kestrane/NLHTTPRequestOperationManager.h>
#include <Kestrane/NLHTTPRequestSerializer.h>
#include <Kestrane/NLHTTPResponseSerializer.h>
#include <Kestrane/NLMultipartBodyStream.h>
#include <Kestrane/NLStreamingMultipartFormData.h>

#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/MimeType.h>
#include <pf/StringEncoding.h>
#include <pf/URLError.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

// No terminating NUL is added, so bytes("streamed") has exactly the 8 bytes that its part
// announces.
pf::Data bytes(const std::string &text)
{
    return pf::Data(text.begin(), text.end());
}

// Every byte of a body stream, read in buffers of the given size.
std::optional<std::string> readAll(pf::InputStream &stream, std::size_t bufferSize)
{
    // Opens the stream itself, so callers pass one that has not been read yet.
    stream.open();
    std::string all;
    std::vector<std::uint8_t> buffer(bufferSize);
    // The cap turns a stream that does not end into a failure instead of a hang. It also limits
    // the body: with a buffer of one byte, it must stay under 100000 bytes.
    for (int calls = 0; calls < 100000; ++calls) {
        const long n = stream.read(buffer.data(), buffer.size());
        // The bytes gathered before the error are dropped, so a caller cannot take a partial body
        // for a whole one.
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return all;
        // A read may fill less than the buffer; what lies beyond n is left over from an earlier
        // call.
        all.append(buffer.begin(), buffer.begin() + n);
    }
    return std::nullopt;
}

// Header block of a plain field, including the blank line after which the value starts. The name
// goes in unescaped, which suits names like "a" that need no escaping.
std::string disposition(const std::string &name)
{
    return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
}

// A part stream that fails after some bytes.
class FailingStream : public pf::InputStream
{
public:
    void open() override { setStatus(pf::StreamStatus::Open); }
    void close() override { setStatus(pf::StreamStatus::Closed); }
    // The first call hands over up to 3 bytes and the next one fails, so the error arrives when
    // part of the body is already out.
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        if (m_sent) {
            // failLocked and setStatusLocked are both called with m_mutex held. The lock covers
            // the status change, not m_sent.
            std::lock_guard lock(m_mutex);
            failLocked(pf::Error::posix(EIO, "test stream"));
            return -1;
        }
        m_sent = true;
        // The minimum keeps the write inside a buffer shorter than 3 bytes: for a length of 1, one
        // 'x' is written and 1 returned.
        std::fill_n(buffer, std::min<std::size_t>(length, 3), 'x');
        return long(std::min<std::size_t>(length, 3));
    }
    // Stays true after the failure, so a reader that asks first still calls read and meets the
    // error.
    bool hasBytesAvailable() const override { return true; }

private:
    void setStatus(pf::StreamStatus status)
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(status);
    }
    bool m_sent = false;
};

// Gives each test a directory of its own with photo.png in it. Tests that need a missing file or
// write an output file use paths inside it, so they do not meet files of other runs.
class MultipartFormDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_directory = pf::files::uniqueTemporaryPath("/tmp", "multipart.");
        // The file helpers return an error that is empty on success, hence ASSERT_FALSE.
        ASSERT_FALSE(pf::files::createDirectory(m_directory));
        m_pngPath = m_directory + "/photo.png";
        // These 7 bytes are no real image: the image/png expected later comes from the file name.
        ASSERT_FALSE(pf::files::writeFileAtomically(m_pngPath, std::string_view("PNGDATA")));
    }
    void TearDown() override { pf::files::removeItem(m_directory); }

    std::string m_directory;
    std::string m_pngPath;
};

// Compares a body with one part of each kind against text put together by hand. With small
// buffers, reads end in the middle of boundaries and headers, and the joined result must still be
// the same.
TEST_F(MultipartFormDataTest, LaysOutPartsByteForByteInAnyBufferSize)
{
    // A stream part is read once, so each buffer size gets a request of its own.
    for (const std::size_t bufferSize : {std::size_t(1), std::size_t(3), std::size_t(65536)}) {
        SCOPED_TRACE(bufferSize);
        const auto serializer = NLHTTPRequestSerializer::serializer();
        std::string boundary;
        const std::optional<pf::URLRequest> request = serializer->multipartFormRequestWithMethod(
            "POST", "http://127.0.0.1/up",
            pf::Value(pf::Dictionary {{"a", 1}, {"empty", pf::Value()}}),
            [&](NLMultipartFormData &form) {
                // The boundary differs from form to form, so it is picked up here to build the
                // expected text. The cast relies on the serializer passing its streaming form to
                // the block.
                boundary = static_cast<NLStreamingMultipartFormData &>(form).boundary();
                pf::OptError error;
                // No file name or type is given: photo.png and image/png are derived from the URL.
                EXPECT_TRUE(form.appendPartWithFileURL(*pf::URL::fromString("file://" + m_pngPath),
                                                       "file", &error));
                // The announced length has to match the stream, here 8 bytes. A stream that ends
                // earlier fails the read, as AFailingOrShortPartFailsTheRead shows.
                form.appendPartWithInputStream(pf::InputStream::withData(bytes("streamed")), "s",
                                               "s.bin", 8, "application/x-test");
                // X-Z is given first and must come out first, so these headers keep the caller's
                // order and are not sorted.
                form.appendPartWithHeaders(pf::Dictionary {{"X-Z", "1"}, {"X-A", "2"}},
                                           bytes("raw"));
            });
        ASSERT_TRUE(request && request->httpBodyStream());
        // The prefix has 9 characters, so the whole boundary has 25.
        ASSERT_EQ(boundary.size(), std::string("Boundary+").size() + 16);
        EXPECT_TRUE(boundary.starts_with("Boundary+"));

        const std::string b = "--" + boundary;
        // The opening boundary has no line break before it, the later ones follow a CRLF, and the
        // last ends in "--" and CRLF. The null parameter still gets a part, with an empty value.
        const std::string expected = b + "\r\n" + disposition("a") + "1" + "\r\n" + b + "\r\n"
            + disposition("empty") + "\r\n" + b + "\r\n"
            + "Content-Disposition: form-data; name=\"file\"; filename=\"photo.png\"\r\n"
              "Content-Type: image/png\r\n\r\nPNGDATA"
            + "\r\n" + b + "\r\n"
            + "Content-Disposition: form-data; name=\"s\"; filename=\"s.bin\"\r\n"
              "Content-Type: application/x-test\r\n\r\nstreamed"
            + "\r\n" + b + "\r\n" + "X-Z: 1\r\nX-A: 2\r\n\r\nraw" + "\r\n" + b + "--\r\n";
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
                  "multipart/form-data; boundary=" + boundary);
        // The length covers boundaries and part headers too, not just the payloads.
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"),
                  std::to_string(expected.size()));

        EXPECT_EQ(readAll(*request->httpBodyStream(), bufferSize), expected);
    }
}

// Checks Content-Length against the number of bytes that really come out of the stream. The search
// for sentName shows that the encoding was applied, since matching lengths alone would also hold
// if all forms fell back to UTF-8.
TEST_F(MultipartFormDataTest, DeclaresTheLengthItSendsInEachTextEncoding)
{
    // Part headers beyond ASCII take a different number of bytes in each
    // encoding; a Content-Length counted in the wrong one cuts the body
    // short or leaves the server waiting.
    const std::string name = "gr\xC3\xB6\xC3\x9F"
                             "e"; // "größe"
    struct Case
    {
        unsigned long encoding;
        std::string sentName;
    };
    // The name has 7 bytes in UTF-8, 5 in Latin-1 and 10 in UTF-16. The literals are split before
    // "e" because a hex escape would swallow that letter as another digit.
    const std::vector<Case> cases = {
        {pf::UTF8StringEncoding, name},
        {pf::ISOLatin1StringEncoding,
         "gr\xF6\xDF"
         "e"},
        {pf::UTF16LittleEndianStringEncoding, std::string(1, '\0')}, // ASCII in UTF-16: NUL bytes
        {pf::ASCIIStringEncoding, name}, // no ASCII form: sent as UTF-8
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoding);
        NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                          c.encoding);
        form.appendPartWithFormData(bytes("1"), name);
        form.appendPartWithFileData(bytes("raw"), "f", "a.bin", "application/x-test");
        const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
        ASSERT_TRUE(request.httpBodyStream());
        // An odd buffer size lets reads end between the two bytes of a UTF-16 unit.
        const std::optional<std::string> sent = readAll(*request.httpBodyStream(), 7);
        ASSERT_TRUE(sent);
        EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(sent->size()));
        EXPECT_NE(sent->find(c.sentName), std::string::npos);
    }
}

// Expects five distinct boundaries from three forms on this thread and one on each of two new
// threads. A generator that starts from the same state in each thread would pass the first loop
// and fail the second.
TEST(MultipartBoundaryTest, DiffersBetweenFormsAndBetweenThreads)
{
    // A boundary that repeats lets one upload's body be spliced into another's.
    const pf::URLRequest request(*pf::URL::fromString("http://127.0.0.1/up"));
    const auto boundaryOfNewForm = [&] {
        return NLStreamingMultipartFormData(request, pf::UTF8StringEncoding).boundary();
    };
    std::set<std::string> seen;
    for (int i = 0; i < 3; ++i)
        seen.insert(boundaryOfNewForm());
    for (int i = 0; i < 2; ++i) {
        std::string other;
        // Joining before other is read keeps the two threads from touching it at the same time.
        std::thread([&] { other = boundaryOfNewForm(); }).join();
        seen.insert(other);
    }
    EXPECT_EQ(seen.size(), 5u);
}

// Capitals match like small letters, so .PDF is application/pdf. An unknown extension and a
// missing one both fall back to application/octet-stream.
TEST(MimeTypeTest, GuessesFromTheExtensionAlone)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "image/png"},
        {"report.PDF", "application/pdf"},
        {"notes.txt", "text/plain"},
        {"data.qqqzz", "application/octet-stream"},
        {"no-extension", "application/octet-stream"},
        // The name is not opened: a missing file still gets its type.
        {"/nonexistent/dir/photo.jpg", "image/jpeg"},
    };
    for (const auto &[name, type] : cases)
        EXPECT_EQ(pf::mimeTypeForFileName(name), type) << name;
}

// Puts quotes and line breaks into a field name, a file name and a MIME type, which all end up in
// part headers. Left raw, a quote would close the name, a CRLF would start a new header, and a
// boundary on its own line would start a new part.
TEST_F(MultipartFormDataTest, EscapesNamesSoNoneAddsAHeaderOrAPart)
{
    NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                      pf::UTF8StringEncoding);
    // The name ends with the form's real boundary. A quote becomes %22, CR %0D and LF %0A, while
    // colons, spaces and dashes stay as they are.
    form.appendPartWithFormData(bytes("v"), "a\"\r\nX-Evil: 1\r\n\r\n--" + form.boundary());
    form.appendPartWithFileData(bytes("f"), "n", "x\".txt\r\nX: y", "text/plain\r\nX: z");
    const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
    const std::optional<std::string> body = readAll(*request.httpBodyStream(), 4096);
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("name=\"a%22%0D%0AX-Evil: 1%0D%0A%0D%0A--"), std::string::npos);
    EXPECT_NE(body->find("filename=\"x%22.txt%0D%0AX: y\"\r\nContent-Type: text/plain%0D%0AX: z"),
              std::string::npos);
    // The text X-Evil is still in the body, inside the name, so the search includes the line break
    // that would make it a header.
    EXPECT_EQ(body->find("\r\nX-Evil"), std::string::npos);
    EXPECT_EQ(body->find("\r\nX: "), std::string::npos);
}

// Both refusals carry the same domain and code and differ in the failure reason, so the table
// compares that text.
TEST_F(MultipartFormDataTest, RefusesFileURLsItCannotRead)
{
    struct Case
    {
        const char *trace;
        std::string url;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"not a file URL", "http://h/photo.png", "Expected URL to be a file URL"},
        {"missing file", "file://" + m_directory + "/missing.png", "File URL not reachable."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                          pf::UTF8StringEncoding);
        pf::OptError error;
        EXPECT_FALSE(form.appendPartWithFileURL(*pf::URL::fromString(c.url), "f", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), NLURLRequestSerializationErrorDomain);
        EXPECT_EQ(error->code(), pf::URLErrorBadURL);
        EXPECT_EQ(error->userInfo().get(pf::kLocalizedFailureReasonErrorKey).toString(), c.reason);
        // A refused URL leaves no half-made part behind.
        EXPECT_TRUE(form.bodyStream()->isEmpty());
    }
}

// Takes file names through a URL and back, where one escape too few or too many shows.
// "pct%41.txt" is "pct%2541.txt" in a URL; decoded twice it would become "pctA.txt". An unescaped
// "#" would start a fragment and cut "hash#1.txt" down to "hash".
TEST_F(MultipartFormDataTest, FilesWithAnyNameAreSentAndWrittenUnderThatName)
{
    // Their URLs hold these names percent-escaped.
    for (const std::string name : {"my file.txt", "k\u00f6ln.txt", "pct%41.txt", "hash#1.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = m_directory + "/" + name;
        ASSERT_FALSE(pf::files::writeFileAtomically(path, std::string_view("contents of " + name)));
        NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                          pf::UTF8StringEncoding);
        pf::OptError error;
        ASSERT_TRUE(form.appendPartWithFileURL(pf::fileURLWithPath(path), "f", &error))
            << (error ? error->localizedDescription() : "");
        // This form is not finalized, so the test sets the boundaries itself before it copies and
        // reads the stream.
        form.bodyStream()->setInitialAndFinalBoundaries();
        const std::string body = *readAll(*form.bodyStream()->copy(), 4096);
        EXPECT_NE(body.find("filename=\"" + name + "\""), std::string::npos) << body;
        EXPECT_NE(body.find("contents of " + name), std::string::npos) << body;
    }

    // The other direction: the URL now names the file to write, and the name on disk must hold a
    // real space instead of %20.
    const auto serializer = NLHTTPRequestSerializer::serializer();
    const std::optional<pf::URLRequest> request = serializer->multipartFormRequestWithMethod(
        "POST", "http://h/up", pf::Value(pf::Dictionary {{"a", 1}}), nullptr);
    ASSERT_TRUE(request);
    const std::string path = m_directory + "/out file.bin";
    int calls = 0;
    serializer->requestWithMultipartFormRequest(*request, pf::fileURLWithPath(path),
                                                [&](const pf::OptError &) { ++calls; });
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return calls == 1; }, 5));
    EXPECT_TRUE(pf::files::isRegularFile(path));
    EXPECT_FALSE(pf::files::exists(m_directory + "/out%20file.bin"));
}

// Without parameters and without a block there is nothing to stream, so the request must not be
// turned into a multipart one with an empty body.
TEST_F(MultipartFormDataTest, WithoutPartsTheRequestKeepsItsPlainBody)
{
    const std::optional<pf::URLRequest> request
        = NLHTTPRequestSerializer::serializer()->multipartFormRequestWithMethod(
            "POST", "http://h/up", std::nullopt, nullptr);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->httpBodyStream());
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"),
              "application/x-www-form-urlencoded");
}

// Each part announces 10 bytes and delivers 3; then one stream reports an error and the other just
// ends. Both must fail the read, because a normal end would leave the body 7 bytes short of its
// Content-Length.
TEST_F(MultipartFormDataTest, AFailingOrShortPartFailsTheRead)
{
    struct Case
    {
        const char *trace;
        std::shared_ptr<pf::InputStream> stream;
    };
    const std::vector<Case> cases = {
        {"stream error", std::make_shared<FailingStream>()},
        {"fewer bytes than announced", pf::InputStream::withData(bytes("abc"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                          pf::UTF8StringEncoding);
        form.appendPartWithInputStream(c.stream, "s", "s.bin", 10, "application/octet-stream");
        const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
        EXPECT_FALSE(readAll(*request.httpBodyStream(), 4096));
        // The error has to appear on the body stream, since that is the stream a sender reads.
        EXPECT_TRUE(request.httpBodyStream()->streamError());
    }
}

TEST_F(MultipartFormDataTest, ThrottlingEndsAReadAfterThePacketAndSleepsPerPartRead)
{
    NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                      pf::UTF8StringEncoding);
    for (int i = 0; i < 4; ++i)
        form.appendPartWithFormData(pf::Data(100, 'x'), "f");
    form.throttleBandwidthWithPacketSize(200, 0.05);
    const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
    auto &stream = *request.httpBodyStream();
    stream.open();
    std::vector<std::uint8_t> buffer(65536);
    // A steady clock does not jump when the system time is set. Two part reads with a sleep of
    // 0.05 seconds each take at least 0.1 seconds.
    const auto start = std::chrono::steady_clock::now();
    const long n = stream.read(buffer.data(), buffer.size());
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One part read takes a whole part (over 150 bytes): the second passes 200.
    const auto &parts = form.bodyStream()->HTTPBodyParts();
    // A read that stopped inside a part or ran on into the third would give another count.
    EXPECT_EQ(n, long(parts[0]->contentLength() + parts[1]->contentLength()));
    // The upper bound only catches sleeps gone badly wrong: a busy machine
    // may hold the test up for a second or more.
    EXPECT_GE(seconds, 0.1);
    EXPECT_LT(seconds, 5.0);
}

// Reads a copy of the body on a second thread while this one blocks, then reads the request's own
// stream here and compares the two. If reading needed the main loop, the wait would run out after
// 5 seconds.
TEST_F(MultipartFormDataTest, AReaderOnAnotherThreadNeverWaitsForTheMainThread)
{
    // The main thread here is busy (it waits for the reader and runs no
    // loop), as it may be while an upload runs.
    NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                      pf::UTF8StringEncoding);
    form.appendPartWithFormData(bytes("one"), "a");
    form.appendPartWithFileData(bytes("two"), "b", "b.bin", "application/octet-stream");
    const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
    const auto copy = std::dynamic_pointer_cast<NLMultipartBodyStream>(request.httpBodyStream());
    ASSERT_TRUE(copy);
    // Shared with the detached thread, so the promise lives on if the test returns first.
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    // The copy is made on this thread before the new one starts, so the reader has a stream of its
    // own. Joining a stuck reader would hang the test, which is why the thread is detached.
    std::thread([done, stream = copy->copy()] { done->set_value(readAll(*stream, 7)); }).detach();
    const bool finished = result.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the reader waited for the main thread";
    // Running the loop now gives a waiting reader the chance to finish, as get() below blocks
    // until it has.
    if (!finished)
        pf::runMainLoopUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            5);
    const auto text = result.get();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, *readAll(*copy, 4096));
}

TEST_F(MultipartFormDataTest, CopiesAndTheirReadersShareTheBytesOfDataParts)
{
    // The body stream is copied for each upload, and each part reads its
    // bytes through a stream: neither may copy a file's worth of memory.
    NLStreamingMultipartFormData form(pf::URLRequest(pf::URL::fromString("http://h/")),
                                      pf::UTF8StringEncoding);
    const pf::Data payload(64 * 1024, 'p');
    form.appendPartWithFileData(payload, "file", "f.bin", "application/octet-stream");
    form.appendPartWithFormData(bytes("field"), "a");
    const pf::URLRequest request = form.requestByFinalizingMultipartFormData();
    const auto original
        = std::dynamic_pointer_cast<NLMultipartBodyStream>(request.httpBodyStream());
    ASSERT_TRUE(original);
    const auto copy = original->copy();
    ASSERT_EQ(copy->HTTPBodyParts().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        using Shared = std::shared_ptr<const pf::Data>;
        // get_if gives null if the body is not held as shared data, which the assertion below
        // catches. The addresses are compared because equal contents would not rule out a copy.
        const auto *mine = std::get_if<Shared>(&original->HTTPBodyParts()[i]->body);
        const auto *theirs = std::get_if<Shared>(&copy->HTTPBodyParts()[i]->body);
        ASSERT_TRUE(mine && theirs && *mine);
        EXPECT_EQ(mine->get(), theirs->get());
    }
    // Reading the copy to its end must not use up the original, which is read in full afterwards.
    const auto text = readAll(*copy, 4096);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::string(payload.begin(), payload.end()) + "\r\n--"),
              std::string::npos);
    EXPECT_EQ(*text, *readAll(*original, 1000));
}

// Forms copy the bytes they are given into buffers kept from earlier parts.
// Each form must send exactly its own bytes, whatever size the buffer it got
// had before, and whichever thread let go of the earlier parts; and a form
// must not see a caller change its data after handing it over.
TEST_F(MultipartFormDataTest, EachFormSendsExactlyItsOwnBytes)
{
    struct Turn
    {
        std::size_t size;
        char fill;
    };
    // The sizes go up and down: 40 KiB is followed by one byte more, and 2 MiB by 64 KiB, so a
    // kept buffer may be too small or far too large for the next form. Neighbouring turns use
    // different letters, so leftover bytes show.
    const Turn turns[]
        = {{200 * 1024, 'a'}, {40 * 1024, 'b'},       {40 * 1024 + 1, 'c'}, {17 * 1024, 'd'},
           {300 * 1024, 'e'}, {2 * 1024 * 1024, 'f'}, {64 * 1024, 'g'}};
    for (const bool releasedElsewhere : {false, true}) {
        for (const Turn &turn : turns) {
            SCOPED_TRACE(std::to_string(turn.size) + turn.fill
                         + (releasedElsewhere ? " released on another thread" : ""));
            pf::Data payload(turn.size, std::uint8_t(turn.fill));
            auto form = std::make_unique<NLStreamingMultipartFormData>(
                pf::URLRequest(pf::URL::fromString("http://h/")), pf::UTF8StringEncoding);
            form->appendPartWithFileData(payload, "file", "f.bin", "application/octet-stream");
            form->appendPartWithHeaders(pf::Dictionary {{"X-A", "1"}}, payload);
            std::optional<pf::URLRequest> request = form->requestByFinalizingMultipartFormData();
            // A form that still referred to the caller's data would now send 'z', a letter that is
            // in none of the fills.
            std::fill(payload.begin(), payload.end(), std::uint8_t('z'));
            // The form goes away before the body is read, so the request alone has to keep the
            // bytes alive.
            form.reset();
            const auto text = readAll(*request->httpBodyStream(), 65536);
            ASSERT_TRUE(text);
            const std::string part(turn.size, turn.fill);
            // The first line of the body is the opening boundary with its two leading dashes,
            // ready for finding the later ones.
            const std::string boundary = text->substr(0, text->find("\r\n"));
            EXPECT_EQ(text->size(),
                      std::stoul(*request->valueForHTTPHeaderField("Content-Length")));
            // The line breaks and boundary around the value fix its length: stale bytes after its
            // end would break the match.
            EXPECT_NE(text->find("\r\n\r\n" + part + "\r\n" + boundary + "\r\n"),
                      std::string::npos);
            EXPECT_TRUE(text->ends_with("\r\n\r\n" + part + "\r\n" + boundary + "--\r\n"));
            EXPECT_EQ(text->find('z'), std::string::npos);
            // The request is the last owner the test holds, so it is moved to the thread that is
            // to let go of the parts. The join keeps that release ahead of the next turn.
            if (releasedElsewhere)
                std::thread([request = std::move(request)]() mutable { request.reset(); }).join();
        }
    }
}

// Posts a whole upload and one whose stream fails after 3 bytes to a local server, then checks
// both the callbacks and what the server received.
TEST_F(MultipartFormDataTest, UploadsWithItsLengthAndFailsOnABrokenPart)
{
    TestHTTPServer server;
    server.route("/up", TestHTTPRoute::text("ok"));
    auto manager = NLHTTPRequestOperationManager::manager();
    manager->setResponseSerializer(NLHTTPResponseSerializer::serializer());

    struct Outcome
    {
        int successes = 0;
        int failures = 0;
    };
    // The callbacks count into outcome by reference, so whole and broken must outlive them; the
    // wait below sees to that. The stream and the length are captured by value.
    const auto post
        = [&](std::shared_ptr<pf::InputStream> stream, std::uint64_t length, Outcome &outcome) {
              return manager->POST(
                  server.url("/up"), pf::Value(pf::Dictionary {{"a", 1}}),
                  [&, stream, length](NLMultipartFormData &form) {
                      form.appendPartWithInputStream(stream, "big", "big.bin", length,
                                                     "application/octet-stream");
                  },
                  [&](const auto &, const NLResponseObject &) { ++outcome.successes; },
                  [&](const auto &, const pf::Error &) { ++outcome.failures; });
          };
    // Over 1 MiB, where an unasked-for "Expect: 100-continue" would stall.
    const std::size_t size = 1536 * 1024;
    Outcome whole;
    ASSERT_TRUE(post(pf::InputStream::withData(pf::Data(size, 'z')), size, whole));
    Outcome broken;
    ASSERT_TRUE(post(std::make_shared<FailingStream>(), size, broken));
    // Waits for one outcome from each upload, of either kind; the checks afterwards tell which it
    // was.
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] { return whole.successes + whole.failures + broken.successes + broken.failures == 2; },
        10));
    EXPECT_EQ(whole.successes, 1);
    EXPECT_EQ(broken.failures, 1);

    const auto requests = server.requests();
    // A complete body is the payload plus its boundaries and headers, hence larger than size. The
    // broken upload cannot get there.
    const auto found = std::find_if(requests.begin(), requests.end(), [&](const auto &request) {
        return request.body.size() > size;
    });
    ASSERT_NE(found, requests.end());
    const auto &sent = *found;
    // The length is known beforehand, so the body goes out under Content-Length and not in chunks.
    EXPECT_FALSE(sent.header("Transfer-Encoding"));
    EXPECT_FALSE(sent.header("Expect"));
    EXPECT_EQ(sent.header("Content-Length"), std::to_string(sent.body.size()));
    EXPECT_GT(sent.body.size(), size);
    // The closing boundary ends in these 4 bytes, so the very end of the body has arrived.
    const std::string tail(sent.body.end() - 4, sent.body.end());
    EXPECT_EQ(tail, "--\r\n");
    // The broken upload never reached the server as a whole request.
    for (const auto &request : requests)
        EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
}

TEST_F(MultipartFormDataTest, WritesTheStreamedBodyToAFile)
{
    const auto serializer = NLHTTPRequestSerializer::serializer();
    const std::optional<pf::URLRequest> request = serializer->multipartFormRequestWithMethod(
        "POST", "http://h/up", pf::Value(pf::Dictionary {{"a", 1}}), nullptr);
    ASSERT_TRUE(request);
    // Read from a copy, so that the request's own stream is still unread when the serializer
    // writes it out.
    const std::string expected = *readAll(
        *std::dynamic_pointer_cast<NLMultipartBodyStream>(request->httpBodyStream())->copy(), 4096);
    const std::string path = m_directory + "/body";
    int calls = 0;
    pf::OptError error;
    const pf::URLRequest withoutStream = serializer->requestWithMultipartFormRequest(
        *request, *pf::URL::fromString("file://" + path), [&](const pf::OptError &e) {
            ++calls;
            error = e;
        });
    EXPECT_FALSE(withoutStream.httpBodyStream());
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return calls == 1; }, 5));
    EXPECT_FALSE(error);
    // Read after the callback has come, when the writing is over.
    const std::optional<pf::Data> written = pf::files::readFile(path);
    ASSERT_TRUE(written);
    EXPECT_EQ(std::string(written->begin(), written->end()), expected);
}

} // namespace
