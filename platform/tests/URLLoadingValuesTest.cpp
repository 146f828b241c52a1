/*
 * Checks the value types and streams beneath HTTP loading: requests, responses, response heads
 * built line by line, URL errors, and byte streams over memory and files. Many tests walk a table
 * of rows, each run under SCOPED_TRACE so that a failure names its row. Requests are tested as
 * independent values, also across threads; heads are fed raw header lines in order and closed by a
 * blank line; streams must be opened before they transfer bytes. Apart from /dev/full and a
 * temporary directory, the tests need no outside resource, and no connection is made to the URLs.
 */
#include <pf/HTTPResponseHead.h>
#include <pf/HTTPURLResponse.h>
#include <pf/InputStream.h>
#include <pf/OutputStream.h>
#include <pf/URLError.h>
#include <pf/URLRequest.h>
#include <pf/testing/ThreadCPUTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace pf;

// Setting a field that exists replaces its value but keeps its place and its first spelling, so
// "x-first" still lists as X-First in second position. Adding joins with a comma and a space:
// "text/html" plus "application/json" under "accept" becomes one Accept field.
TEST(URLRequest, HeadersAreCaseInsensitiveKeepOrderAndJoinAddedValues)
{
    URLRequest request(URL::fromString("http://127.0.0.1/a"));
    EXPECT_EQ(request.httpMethod(), "GET");
    EXPECT_EQ(request.timeoutInterval(), 60.0);
    request.setValue("text/html", "Accept");
    request.setValue("x", "X-First");
    request.addValue("application/json", "accept");
    request.setValue("1", "x-first");
    request.addValue("gzip", "Accept-Encoding");

    EXPECT_EQ(request.valueForHTTPHeaderField("ACCEPT"), "text/html, application/json");
    std::vector<std::string> names;
    for (const auto &[name, value] : request.allHTTPHeaderFields())
        names.push_back(name + "=" + value);
    EXPECT_EQ(names,
              (std::vector<std::string> {"Accept=text/html, application/json", "X-First=1",
                                         "Accept-Encoding=gzip"}));

    // Setting no value removes the field, whatever case the name is given in, leaving Accept and
    // Accept-Encoding.
    request.setValue(std::nullopt, "X-FIRST");
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-First"));
    EXPECT_EQ(request.allHTTPHeaderFields().size(), 2u);
}

TEST(URLRequest, BodyDataAndBodyStreamExcludeEachOther)
{
    URLRequest request;
    // Whichever of the two setters ran last wins: it clears what the other had set.
    request.setHTTPBody(dataFromString("abc"));
    request.setHTTPBodyStream(InputStream::withData(dataFromString("x")));
    EXPECT_FALSE(request.httpBody());
    ASSERT_TRUE(request.httpBodyStream());
    // An empty body still counts as a body: it drops the stream and reads back as empty Data, not
    // as an absent value.
    request.setHTTPBody(Data {});
    EXPECT_FALSE(request.httpBodyStream());
    EXPECT_EQ(request.httpBody(), Data {});

    URLRequest copy = request;
    copy.setValue("1", "A");
    EXPECT_FALSE(request == copy);
}

// A copy is a value of its own: whatever one copy changes, the other keeps
// what it had, also when the copies change on different threads.
TEST(URLRequest, CopiesChangeIndependently)
{
    // The starting values must differ from what the table below writes, since each row expects its
    // copy to end up unequal. That is why policy and timeout are given here: 5.0 against the 9.0
    // set later, and a policy other than the zero value that {} stands for.
    URLRequest original(URL::fromString("http://127.0.0.1/a"),
                        URLRequestCachePolicy::ReloadIgnoringLocalCacheData, 5.0);
    original.setValue("en", "Accept-Language");
    original.setHTTPBody(dataFromString("body"));
    const URLRequest before = original;
    // Declared before the table because the "body stream" row captures it by reference.
    const auto stream = InputStream::withData(dataFromString("s"));
    const std::vector<std::pair<const char *, std::function<void(URLRequest &)>>> changes = {
        {"URL",
         [](URLRequest &r) {
             r.setURL(URL::fromString("http://127.0.0.1/b"));
         }},
        {"method",
         [](URLRequest &r) {
             r.setHTTPMethod("POST");
         }},
        {"header set",
         [](URLRequest &r) {
             r.setValue("de", "Accept-Language");
         }},
        {"header added",
         [](URLRequest &r) {
             r.addValue("fr", "Accept-Language");
         }},
        {"header removed",
         [](URLRequest &r) {
             r.setValue(std::nullopt, "Accept-Language");
         }},
        {"all headers",
         [](URLRequest &r) {
             r.setAllHTTPHeaderFields({});
         }},
        {"body",
         [](URLRequest &r) {
             r.setHTTPBody(dataFromString("other"));
         }},
        {"body stream",
         [&](URLRequest &r) {
             r.setHTTPBodyStream(stream);
         }},
        {"timeout",
         [](URLRequest &r) {
             r.setTimeoutInterval(9.0);
         }},
        {"cache policy",
         [](URLRequest &r) {
             r.setCachePolicy({});
         }},
        {"cellular",
         [](URLRequest &r) {
             r.setAllowsCellularAccess(false);
         }},
        {"cookies",
         [](URLRequest &r) {
             r.setHTTPShouldHandleCookies(false);
         }},
        {"pipelining",
         [](URLRequest &r) {
             r.setHTTPShouldUsePipelining(true);
         }},
        {"service type",
         [](URLRequest &r) {
             r.setNetworkServiceType(URLRequestNetworkServiceType::Voice);
         }},
    };
    for (const auto &[what, change] : changes) {
        SCOPED_TRACE(what);
        // A new copy for each row keeps one change from hiding the effect of the next.
        URLRequest copy = original;
        change(copy);
        EXPECT_FALSE(copy == original);
        EXPECT_TRUE(original == before);
        // Comparing with "before" is not enough: if a write went through to storage that both
        // requests share, they would change together and still be equal. Fixed expected values
        // catch that.
        EXPECT_EQ(original.valueForHTTPHeaderField("Accept-Language"), "en");
        EXPECT_EQ(original.httpBody(), dataFromString("body"));
        EXPECT_FALSE(original.httpBodyStream());
    }

    // Moved from, a request reads as a new one and takes changes again.
    URLRequest moved = original;
    // Reading "moved" after this is deliberate. The move must leave it with the GET default and no
    // URL, and a later change to it must not reach the target.
    URLRequest target = std::move(moved);
    EXPECT_TRUE(target == original);
    EXPECT_EQ(moved.httpMethod(), "GET");
    EXPECT_FALSE(moved.url());
    moved.setHTTPMethod("PUT");
    EXPECT_EQ(moved.httpMethod(), "PUT");
    EXPECT_EQ(target.httpMethod(), "GET");

    std::vector<std::thread> threads;
    // Atomic because four threads may count failures at once; the total is checked once, after the
    // joins.
    std::atomic<int> wrong {0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference, which holds only because the threads are joined before those
        // locals go away. Each thread makes 1000 copies of the same original and writes its own
        // number, so a leak between copies would show as another thread's value or a lost
        // Accept-Language.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                URLRequest copy = original;
                copy.setValue(std::to_string(t), "X-Thread");
                if (copy.valueForHTTPHeaderField("X-Thread") != std::to_string(t)
                    || copy.valueForHTTPHeaderField("Accept-Language") != "en")
                    ++wrong;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(original == before);
}

// The last other copy, read and let go of on another thread, leaves the
// fields to the request that changes them next in place. Nothing but the
// copy's release orders its reads before those writes (the flag is
// relaxed), so a release the sharing count does not publish shows as a
// race under ThreadSanitizer.
TEST(URLRequest, ACopyLetGoOfOnAnotherThreadIsDoneReadingBeforeTheNextChange)
{
    // Repeated because the timing of the two threads differs from round to round.
    for (int round = 0; round < 20; ++round) {
        URLRequest request(URL::fromString("http://127.0.0.1/a"),
                           URLRequestCachePolicy::UseProtocolCachePolicy, 5.0);
        std::atomic<bool> letGo {false};
        double seen = 0;
        // The copy is made on this thread, before the reader starts, so both requests share their
        // fields from the outset. The lambda is mutable so that it can overwrite its captured
        // copy.
        std::thread reader([copy = request, &letGo, &seen]() mutable {
            seen = copy.timeoutInterval();
            // Overwriting the copy gives up its hold on the shared fields before the flag is set;
            // otherwise the closure would keep them until the lambda is destroyed.
            copy = URLRequest();
            letGo.store(true, std::memory_order_relaxed);
        });
        // Bounds the spin below: after 30 seconds the test goes on even if the flag was never
        // seen.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!letGo.load(std::memory_order_relaxed)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // The write must come before the join. Joining first would itself order the reader's work
        // before this write and hide the race the test looks for. Reading "seen" waits for the
        // join, as it is a plain double.
        request.setTimeoutInterval(9.0);
        reader.join();
        EXPECT_EQ(seen, 5.0);
        EXPECT_EQ(request.timeoutInterval(), 9.0);
    }
}

TEST(HTTPURLResponse, DerivesTypeEncodingAndLengthFromHeaders)
{
    struct Case
    {
        // A null pointer leaves the header out altogether, which differs from sending it empty.
        const char *contentType;
        const char *contentLength;
        str::OptString mime;
        str::OptString charset;
        std::int64_t length;
    };
    // Type and charset come out in lower case, with quotes, parameters and spaces stripped:
    // `Text/HTML; Charset="ISO-8859-1"` gives text/html and iso-8859-1. A length that is missing,
    // negative or not a number reads as -1, while "0" is a real length of 0.
    const Case cases[] = {
        {"application/json", "12", "application/json", std::nullopt, 12},
        {"Text/HTML; Charset=\"ISO-8859-1\"", "0", "text/html", "iso-8859-1", 0},
        {"text/plain ; format=flowed; charset=utf-8", "x12", "text/plain", "utf-8", -1},
        {"", nullptr, std::nullopt, std::nullopt, -1},
        {nullptr, "-5", std::nullopt, std::nullopt, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contentType ? c.contentType : "(none)");
        HTTPHeaderFields headers;
        if (c.contentType)
            headers.set("content-type", c.contentType);
        if (c.contentLength)
            headers.set("Content-Length", c.contentLength);
        HTTPURLResponse response(URL::fromString("http://h/x"), 200, "HTTP/1.1", headers);
        EXPECT_EQ(response.MIMEType(), c.mime);
        EXPECT_EQ(response.textEncodingName(), c.charset);
        EXPECT_EQ(response.expectedContentLength(), c.length);
    }
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
    // A code without a text of its own falls back to that of its class, here 4xx.
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(499), "client error");
}

TEST(HTTPResponseHead, KeepsTheLatestResponsesFieldsAsLibcurlHandsThemOver)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> lines;
        int status;
        std::string version;
        HTTPHeaderFields fields;
    };
    // A new status line discards the fields before it, so the redirect's Location is gone from the
    // final result. A folded line joins the latest value with one space in place of its leading
    // whitespace: "a" then "\tb" gives "a b". A line without a colon is skipped. In the last row J
    // first joins to "1, 2", and the fold then extends that joined value to "1, 2 x".
    const std::vector<Case> cases = {
        {"one head",
         {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "X-Id:  7 \r\n", "\r\n"},
         200,
         "HTTP/1.1",
         {{"Content-Type", "text/plain"}, {"X-Id", "7"}}},
        {"a redirect, then the final response",
         {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n", "HTTP/2 204\r\n",
          "retry-after: 5\r\n", "\r\n"},
         204,
         "HTTP/2",
         {{"Retry-After", "5"}}},
        {"folded and repeated fields",
         {"HTTP/1.1 200 OK\r\n", "X-Long: a\r\n", "\tb\r\n", "Via: 1\r\n", "via: 2\r\n",
          "no colon here\r\n", "\r\n"},
         200,
         "HTTP/1.1",
         {{"X-Long", "a b"}, {"Via", "1, 2"}}},
        {"fields repeated in any case, in a head of many",
         {"HTTP/1.1 200 OK\r\n", "A: 1\r\n", "B: 1\r\n", "C: 1\r\n", "D: 1\r\n", "E: 1\r\n",
          "F: 1\r\n", "G: 1\r\n", "H: 1\r\n", "h: 2\r\n", "I: 1\r\n", "J: 1\r\n", "a: 2\r\n",
          "j: 2\r\n", " x\r\n", "\r\n"},
         200,
         "HTTP/1.1",
         {{"A", "1, 2"},
          {"B", "1"},
          {"C", "1"},
          {"D", "1"},
          {"E", "1"},
          {"F", "1"},
          {"G", "1"},
          {"H", "1, 2"},
          {"I", "1"},
          {"J", "1, 2 x"}}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        HTTPResponseHead head;
        for (const auto &line : row.lines)
            head.addLine(line);
        EXPECT_EQ(head.statusCode(), row.status);
        EXPECT_EQ(head.httpVersion(), row.version);
        EXPECT_EQ(head.fields(), row.fields);
    }
}

TEST(HTTPResponseHead, TellsWhetherTheContentLengthsDisagree)
{
    // Repeated fields and comma lists are judged alike, element by element after trimming: "5, 5"
    // agrees, while "5, 50" does not, although one begins with the other. An empty value beside 5
    // counts as a disagreement, and no length at all does not.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{}, false},
        {{"Content-Length: 5\r\n"}, false},
        {{"Content-Length: 5\r\n", "content-length:5 \r\n"}, false},
        {{"Content-Length: 5, 5\r\n"}, false},
        {{"Content-Length: 2\r\n", "Content-Length: 5\r\n"}, true},
        {{"Content-Length: 5, 50\r\n"}, true},
        {{"Content-Length: 5\r\n", "Content-Length: \r\n"}, true},
    };
    for (const auto &[lines, disagree] : cases) {
        HTTPResponseHead head;
        head.addLine("HTTP/1.1 200 OK\r\n");
        for (const auto &line : lines)
            head.addLine(line);
        head.addLine("\r\n");
        EXPECT_EQ(head.contentLengthsDisagree(), disagree)
            << head.fields().value("Content-Length").value_or("(none)");
    }
}

TEST(HTTPResponseHead, EveryLineCostsTheSameHoweverManyCameBefore)
{
    // More lines than libcurl lets through in one head (300 KiB), so that a
    // cost that grows with the lines before stands out of any machine's
    // noise: folded ones, and fields whose names differ only at their end.
    struct Case
    {
        const char *name;
        int count;
        std::function<std::string(int)> line;
    };
    const Case cases[] = {
        {"folded", 300000,
         [](int) {
             return std::string(" b\r\n");
         }},
        {"distinct", 30000,
         [](int i) {
             // Starting at 1000000 keeps the digits at seven, so the names run from X-1000000 to
             // X-1029999 with equal length and a shared beginning.
             return "X-" + std::to_string(1000000 + i) + ": v\r\n";
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lines are built before the clock starts, so that only addLine is measured.
        std::vector<std::string> lines;
        for (int i = 0; i < c.count; ++i)
            lines.push_back(c.line(i));
        HTTPResponseHead head;
        head.addLine("HTTP/1.1 200 OK\r\n");
        // Gives the folded lines a field to continue.
        head.addLine("X-Folded: a\r\n");
        // CPU time of this thread, so that waiting for a busy machine is not counted.
        const double started = pf::testing::threadCPUSeconds();
        for (const auto &text : lines)
            head.addLine(text);
        EXPECT_LT(pf::testing::threadCPUSeconds() - started, 0.5);
        EXPECT_EQ(head.addLine("\r\n"), HTTPResponseHead::Line::End);
        // Compared as a string_view because == on two const char pointers would compare addresses.
        // Each fold adds a space and a "b", so 300000 of them give 1 + 600000 characters; the
        // distinct names give 30000 fields plus X-Folded.
        if (std::string_view(c.name) == "folded")
            EXPECT_EQ(head.fields().value("X-Folded")->size(), 1u + 2u * std::size_t(c.count));
        else
            EXPECT_EQ(head.fields().size(), 1u + std::size_t(c.count));
    }
}

TEST(URLError, CarriesTheFailingURLAndDescription)
{
    const Error error = makeURLError(URLErrorTimedOut, URL::fromString("http://127.0.0.1:9/p"));
    EXPECT_EQ(error.domain(), kURLErrorDomain);
    // The number is spelled out so that a change to the constant's value is noticed.
    EXPECT_EQ(error.code(), -1001);
    EXPECT_EQ(error.userInfo().get(kURLErrorFailingURLErrorKey).toString(), "http://127.0.0.1:9/p");
    EXPECT_EQ(error.localizedDescription(), "The request timed out.");
    // Without a URL the key is absent from the user info, not present with an empty value.
    EXPECT_FALSE(makeURLError(URLErrorCancelled, std::nullopt)
                     .userInfo()
                     .contains(kURLErrorFailingURLErrorKey));
}

TEST(Streams, MemoryStreamsRoundTripAndAFixedBufferFillsWithoutError)
{
    auto in = InputStream::withData(dataFromString("hello world"));
    in->open();
    // Smaller than the text on purpose: the 11 bytes arrive as 4, 4 and 3, and the read that
    // returns 0 ends the loop.
    std::uint8_t buffer[4];
    std::string read;
    for (long n; (n = in->read(buffer, sizeof buffer)) > 0;)
        read.append(reinterpret_cast<char *>(buffer), std::size_t(n));
    EXPECT_EQ(read, "hello world");
    EXPECT_EQ(in->streamStatus(), StreamStatus::AtEnd);

    auto out = OutputStream::toBuffer(5);
    EXPECT_EQ(out->write(buffer, 1), -1) << "writing before open is an error";
    EXPECT_EQ(out->streamStatus(), StreamStatus::Error);

    // The failed write left the earlier stream in the Error state, so the capacity check starts
    // with a new one.
    out = OutputStream::toBuffer(5);
    out->open();
    const std::string text = "abcdefg";
    // Of seven bytes offered, the five that fit are taken. Once full, a write returns 0, not -1,
    // and no error is set, so callers must look at the returned count.
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), 5);
    EXPECT_FALSE(out->hasSpaceAvailable());
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t *>(text.data()), 2), 0);
    EXPECT_FALSE(out->streamError());
    EXPECT_EQ(out->dataWrittenToMemory(), dataFromString("abcde"));
}

TEST(Streams, StreamsOverSharedBytesReadThemWithoutACopy)
{
    const auto shared = std::make_shared<const Data>(dataFromString("shared bytes"));
    auto first = InputStream::withSharedData(shared);
    auto second = InputStream::withSharedData(shared);
    // One owner here and one in each stream; had the streams copied the bytes, the count would
    // have stayed at 1.
    EXPECT_EQ(shared.use_count(), 3) << "each stream holds the bytes, not a copy";
    EXPECT_EQ(first->length(), shared->size());
    // The second stream still yields the whole text after the first has been drained, so each
    // keeps its own read position.
    for (const auto &stream : {first, second}) {
        stream->open();
        std::uint8_t buffer[5];
        std::string read;
        for (long n; (n = stream->read(buffer, sizeof buffer)) > 0;)
            read.append(reinterpret_cast<char *>(buffer), std::size_t(n));
        EXPECT_EQ(read, "shared bytes");
    }
    // A null pointer acts as empty data: opening goes straight to the end and is no error.
    auto none = InputStream::withSharedData(nullptr);
    none->open();
    EXPECT_EQ(none->streamStatus(), StreamStatus::AtEnd);
    EXPECT_EQ(none->length(), 0u);
}

TEST(Streams, FileStreamsReportOffsetsAndFailedWritesAsErrors)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/streamtest.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string path = std::string(dir) + "/out.bin";

    auto out = OutputStream::toFile(path, false);
    out->open();
    EXPECT_EQ(out->write(reinterpret_cast<const std::uint8_t *>("0123456789"), 10), 10);
    out->close();
    auto appended = OutputStream::toFile(path, true);
    appended->open();
    // When appending, the offset counts from the start of the file, so it begins at the 10 bytes
    // already there.
    EXPECT_EQ(appended->fileCurrentOffset(), 10u);
    EXPECT_EQ(appended->write(reinterpret_cast<const std::uint8_t *>("ab"), 2), 2);
    EXPECT_EQ(appended->fileCurrentOffset(), 12u);
    appended->close();

    auto in = InputStream::withFile(path);
    EXPECT_EQ(in->length(), 12u);
    in->open();
    std::uint8_t buffer[32];
    EXPECT_EQ(in->read(buffer, sizeof buffer), 12);
    // The first read returns the 12 bytes there are, though 32 were asked for; this second one
    // returns 0, after which the status is AtEnd.
    EXPECT_EQ(in->read(buffer, sizeof buffer), 0);
    EXPECT_EQ(in->streamStatus(), StreamStatus::AtEnd);

    // On Linux this device opens normally but fails writes with ENOSPC, which gives a write error
    // without filling a disk.
    auto full = OutputStream::toFile("/dev/full", false);
    full->open();
    ASSERT_EQ(full->streamStatus(), StreamStatus::Open);
    EXPECT_EQ(full->write(buffer, 8), -1);
    ASSERT_TRUE(full->streamError());
    EXPECT_EQ(full->streamError()->code(), ENOSPC);

    auto missing = InputStream::withFile(std::string(dir) + "/none");
    // A failed open returns nothing to the caller; it shows in the status and in the stored error,
    // whose code is the errno value.
    missing->open();
    EXPECT_EQ(missing->streamStatus(), StreamStatus::Error);
    EXPECT_EQ(missing->streamError()->code(), ENOENT);

    // The file goes first because rmdir removes only empty directories.
    std::remove(path.c_str());
    rmdir(dir);
}
