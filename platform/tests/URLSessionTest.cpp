/*
 * Drives URL sessions against small HTTP servers started inside the test process and checks what
 * comes back to the caller, to the delegate and to the server. A test sets up its routes, makes a
 * task, resumes it, waits until an end is reported, and then compares the recorded callbacks with
 * the requests the server saw. Outcomes are collected in two ways: a delegate that logs its
 * callbacks under a mutex and is polled while the main loop runs, or a completion handler that
 * wakes a blocked test thread. Streams that fail, end early or wait for a signal bring about the
 * upload conditions that an ordinary body would not. A task does nothing before it is resumed, so
 * routes, delegate settings and body streams have to be in place before that call.
 */
#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/HTTPURLResponse.h>
#include <pf/InputStream.h>
#include <pf/Json.h>
#include <pf/OperationQueue.h>
#include <pf/StandardPaths.h>
#include <pf/URLError.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionDelegate.h>
#include <pf/URLSessionDownloadTask.h>
#include <pf/URLSessionUploadTask.h>
#include <pf/testing/ProcessTemporaryDirectory.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/ScopedEnvironment.h>
#include <pf/testing/ScriptedReplyServer.h>
#include <pf/testing/TestHTTPServer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pf;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Records what a session tells its delegate; read from the test thread.
class Recorder : public URLSessionDelegate
{
public:
    // Guards the recorded fields, which callbacks write while the test thread reads them. It is
    // mutable so that the const readers below can lock it. It is not recursive: code that already
    // holds it must not call read() or completionCount().
    mutable std::mutex mutex;
    // Callback names in order of arrival. Consecutive "data" entries are merged into one, so the
    // expected list does not depend on how many pieces a body arrived in.
    std::vector<std::string> events;
    std::map<std::uint64_t, std::string> bodies;
    std::map<std::uint64_t, OptError> errors;
    // Counts completions per task instead of setting a flag, so that a task which completes twice
    // can be told from one that completes once.
    std::map<std::uint64_t, int> completions;
    std::int64_t lastSent = 0;
    std::int64_t lastSentExpected = 0;
    std::int64_t lastWritten = 0;
    // The value -1 means no resume was reported, which keeps that case apart from a resume at
    // offset 0.
    std::int64_t resumedAt = -1;
    std::string downloaded;
    bool locationExisted = false;
    std::string location;
    int invalidations = 0;
    // Runs after each piece of data or each download write, with the mutex released. Tests set it
    // before the task that needs it is resumed, because the callbacks read it without a lock.
    std::function<void(URLSessionTask &)> onData;
    // The answer given to a data task's response. It has to be set before the task is resumed to
    // have an effect on it.
    URLSessionResponseDisposition disposition = URLSessionResponseDisposition::Allow;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> becameDownload;
    std::shared_ptr<URLSessionDownloadTask> download;

    void didBecomeInvalid(URLSession &, const OptError &) override
    {
        std::lock_guard lock(mutex);
        ++invalidations;
        events.push_back("invalid");
    }
    void taskDidSendBodyData(URLSession &, URLSessionTask &, std::int64_t, std::int64_t total,
                             std::int64_t expected) override
    {
        std::lock_guard lock(mutex);
        lastSent = total;
        lastSentExpected = expected;
    }
    void taskDidComplete(URLSession &, URLSessionTask &task, const OptError &error) override
    {
        std::lock_guard lock(mutex);
        ++completions[task.taskIdentifier()];
        errors[task.taskIdentifier()] = error;
        events.push_back("complete");
    }
    void dataTaskDidReceiveData(URLSession &, URLSessionDataTask &task, const Data &data) override
    {
        {
            // This inner scope ends before onData runs. The closures that tests install call
            // read(), which takes the same mutex and would deadlock if it were still held here.
            std::lock_guard lock(mutex);
            bodies[task.taskIdentifier()].append(data.begin(), data.end());
            if (events.empty() || events.back() != "data")
                events.push_back("data");
        }
        if (onData)
            onData(task);
    }
    URLSessionResponseDisposition
    dataTaskDidReceiveResponse(URLSession &, URLSessionDataTask &,
                               const std::shared_ptr<const URLResponse> &) override
    {
        std::lock_guard lock(mutex);
        return disposition;
    }
    void dataTaskDidBecomeDownloadTask(URLSession &, URLSessionDataTask &dataTask,
                                       URLSessionDownloadTask &downloadTask) override
    {
        std::lock_guard lock(mutex);
        becameDownload.emplace_back(dataTask.taskIdentifier(), downloadTask.taskIdentifier());
        // The callback only lends a reference. Taking a shared pointer from the task itself keeps
        // it alive for the test to inspect later, and the cast brings it back from its base type.
        download
            = std::static_pointer_cast<URLSessionDownloadTask>(downloadTask.shared_from_this());
        events.push_back("became download");
    }
    void downloadTaskDidFinishDownloading(URLSession &, URLSessionDownloadTask &,
                                          const URL &url) override
    {
        // The file has to be examined during this call, since it is deleted afterwards. Its path,
        // its existence and its text are therefore saved for checks that run when the file is
        // gone.
        std::lock_guard lock(mutex);
        location = filePathOfURL(url).value_or("");
        locationExisted = files::exists(location);
        if (auto data = files::readFile(location))
            downloaded = stringFromData(*data);
        events.push_back("finished downloading");
    }
    void downloadTaskDidWriteData(URLSession &, URLSessionDownloadTask &task, std::int64_t,
                                  std::int64_t total, std::int64_t) override
    {
        {
            // The total must be stored and the lock released before onData runs, because the
            // resume test reads lastWritten from inside that closure to decide when to cancel.
            std::lock_guard lock(mutex);
            lastWritten = total;
        }
        if (onData)
            onData(task);
    }
    void downloadTaskDidResume(URLSession &, URLSessionDownloadTask &, std::int64_t offset,
                               std::int64_t) override
    {
        std::lock_guard lock(mutex);
        resumedAt = offset;
    }

    // Gives 0 for a task that has not completed. It uses find() because operator[] would insert an
    // entry and cannot be called on a const map.
    int completionCount(std::uint64_t id) const
    {
        std::lock_guard lock(mutex);
        auto it = completions.find(id);
        return it == completions.end() ? 0 : it->second;
    }
    // Returns a copy of the chosen field made under the lock, so the caller can keep using it
    // while callbacks go on. Indexing a returned map, as in read(&Recorder::bodies)[id], changes
    // the copy at most: an unknown id gives an empty string and leaves the recorder as it was.
    template<typename T>
    T read(T Recorder::*member) const
    {
        std::lock_guard lock(mutex);
        return this->*member;
    }
};

// Holds one server, one recorder and one session for a test. The order of the fields matters: the
// session's initializer uses the recorder, and since members are destroyed in reverse, the fixture
// lets go of the session before the server is destroyed.
struct Fixture
{
    TestHTTPServer server;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<URLSession> session
        = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(), recorder);

    URLRequest request(const std::string &path, const std::string &method = "GET") const
    {
        URLRequest r(URL::fromString(server.url(path)));
        r.setHTTPMethod(method);
        return r;
    }
    // Polls while the main loop keeps running, and returns true at the first completion or false
    // when the time is up. It cannot tell one completion from two, so tests that need exactly one
    // run the loop a little longer and then check the count.
    bool waitForCompletion(const URLSessionTask &task, double seconds = 5) const
    {
        return runMainLoopUntil(
            [&] { return recorder->completionCount(task.taskIdentifier()) > 0; }, seconds);
    }
};

// A stream that fails after giving part of its announced length.
class FailingStream : public InputStream
{
public:
    void open() override
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(StreamStatus::Closed);
    }
    // Hands out 1000 bytes in all and then fails. With a 600-byte buffer the calls return 600, 400
    // and then -1, with EIO set as the stream's error. The failure comes in a call of its own,
    // after the good bytes were delivered.
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        std::lock_guard lock(m_mutex);
        if (m_given >= 1000) {
            failLocked(Error::posix(EIO, "test stream"));
            return -1;
        }
        const std::size_t n = std::min<std::size_t>(length, 1000 - m_given);
        std::fill(buffer, buffer + n, 'f');
        m_given += n;
        return long(n);
    }
    // Stays true even when the bytes have run out, so a reader learns of the failure from read()
    // and not from this answer.
    bool hasBytesAvailable() const override { return true; }
    // Five times what read() gives before it fails, so the sender has announced a length it cannot
    // reach.
    std::optional<std::uint64_t> length() const override { return 5000; }

private:
    std::size_t m_given = 0;
};

// Gives its body in pieces of at most `piece` bytes, nothing before the test
// lets it go (or five seconds pass).
class HeldStream : public InputStream
{
public:
    HeldStream(std::string body, std::size_t piece, bool knownLength)
        : m_body(std::move(body)), m_piece(piece), m_knownLength(knownLength)
    { }
    // Opens the gate for good: m_released is not set back, so reads that are waiting now and those
    // that come later all go through.
    void letGo()
    {
        std::lock_guard lock(m_gateMutex);
        m_released = true;
        m_gate.notify_all();
    }
    void open() override
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(StreamStatus::Open);
    }
    void close() override
    {
        std::lock_guard lock(m_mutex);
        setStatusLocked(StreamStatus::Closed);
    }
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        {
            // Waits on the gate's own mutex and not on m_mutex, so that open() and close() are not
            // blocked while a read is being held.
            std::unique_lock lock(m_gateMutex);
            // The result is ignored on purpose of the five-second limit: when it runs out, the
            // read goes on as if it had been let go, and a failing test ends instead of hanging.
            m_gate.wait_for(lock, std::chrono::seconds(5), [&] { return m_released; });
        }
        // The smallest of the caller's room, the piece size and what is left. A 300 KiB body in 7
        // KiB pieces, read into a larger buffer, gives 42 full pieces, then 6 KiB, then 0, which
        // marks the end of the stream.
        const std::size_t n = std::min({length, m_piece, m_body.size() - m_given});
        std::copy_n(m_body.data() + m_given, n, buffer);
        m_given += n;
        return long(n);
    }
    bool hasBytesAvailable() const override { return m_given < m_body.size(); }
    // Without a length the upload cannot announce a Content-Length, and the tests expect it to be
    // sent in chunks instead.
    std::optional<std::uint64_t> length() const override
    {
        return m_knownLength ? std::optional<std::uint64_t>(m_body.size()) : std::nullopt;
    }

private:
    const std::string m_body;
    const std::size_t m_piece;
    const bool m_knownLength;
    std::size_t m_given = 0;
    // Protects m_released alone and is separate from the lock inherited from the base class, which
    // a waiting read must leave free.
    std::mutex m_gateMutex;
    std::condition_variable m_gate;
    bool m_released = false;
};

// Builds repeatable letters in which a lost, doubled or swapped piece shows up. Steps of 7 visit
// all 26 letters, and i / 251 shifts the sequence by one more after each 251 bytes: index 250
// gives 'i', and index 251 gives 'q' where it would have been 'p' without the shift. The text
// repeats after 251 * 26 = 6526 bytes, which does not line up with the 16 KiB chunks used below.
std::string pattern(std::size_t size)
{
    std::string text(size, 0);
    for (std::size_t i = 0; i < size; ++i)
        text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

} // namespace

TEST(URLSession, DataTaskDeliversItsBodyThenCompletesOnce)
{
    Fixture f;
    f.server.route("/hello", TestHTTPRoute::text(pattern(200000)));
    auto task = f.session->dataTask(f.request("/hello"));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    // Gives a request that was wrongly started early the time to reach the server before the list
    // is checked.
    runMainLoopFor(0.05);
    EXPECT_TRUE(f.server.requests().empty()) << "a new task waits for resume()";

    task->resume();
    EXPECT_EQ(task->state(), URLSessionTaskState::Running);
    ASSERT_TRUE(f.waitForCompletion(*task));
    // The wait above returns at the first completion. Running on for a moment lets a second one
    // arrive and be counted.
    runMainLoopFor(0.05);

    EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 1);
    // The 200000 bytes may come in many pieces, but the recorder merges them, so one "data" entry
    // followed by "complete" also proves that no data came after the end.
    EXPECT_EQ(f.recorder->read(&Recorder::events), (std::vector<std::string> {"data", "complete"}));
    EXPECT_EQ(f.recorder->read(&Recorder::bodies)[task->taskIdentifier()], pattern(200000));
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    EXPECT_FALSE(task->error());
    EXPECT_EQ(task->countOfBytesReceived(), 200000);
    auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(task->response());
    ASSERT_TRUE(http);
    EXPECT_EQ(http->statusCode(), 200);
}

TEST(URLSession, TaskIdentifiersAreUniqueAndTasksAreListedUntilDone)
{
    Fixture f;
    auto slow = TestHTTPRoute::text("late");
    slow.delaySeconds = 0.3;
    f.server.route("/slow", slow);
    auto data = f.session->dataTask(f.request("/slow"));
    auto upload = f.session->uploadTask(f.request("/slow", "POST"), dataFromString("x"));
    auto download = f.session->downloadTask(f.request("/slow"));
    // Identifiers are counted per session from 1 across the three kinds of task, in the order of
    // creation and not of resuming.
    EXPECT_EQ(data->taskIdentifier(), 1u);
    EXPECT_EQ(upload->taskIdentifier(), 2u);
    EXPECT_EQ(download->taskIdentifier(), 3u);

    // The value -1 means the answer has not come yet, which keeps it apart from a real count of 0.
    // It is atomic because the closure may run on another thread than the polling one.
    std::atomic<int> listed {-1};
    f.session->getTasks([&](const auto &d, const auto &u, const auto &l) {
        // Packs the three counts into decimal digits: one data, one upload and one download task
        // give 100 + 10 + 1 = 111. A task listed under the wrong kind would change the digits, for
        // example to 201.
        listed = int(d.size() * 100 + u.size() * 10 + l.size());
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return listed >= 0; }, 5));
    // None of the three has been resumed at this point, so tasks that are still suspended must be
    // listed too.
    EXPECT_EQ(listed, 111);

    for (const std::shared_ptr<URLSessionTask> &task :
         std::vector<std::shared_ptr<URLSessionTask>> {data, upload, download})
        task->resume();
    ASSERT_TRUE(f.waitForCompletion(*download));
    ASSERT_TRUE(f.waitForCompletion(*data));
    ASSERT_TRUE(f.waitForCompletion(*upload));
    // Has to be set back before asking again, or the old 111 would satisfy the wait at once and be
    // compared with 0.
    listed = -1;
    f.session->getTasks([&](const auto &d, const auto &u, const auto &l) {
        listed = int(d.size() * 100 + u.size() * 10 + l.size());
    });
    ASSERT_TRUE(runMainLoopUntil([&] { return listed >= 0; }, 5));
    EXPECT_EQ(listed, 0);
}

TEST(URLSession, UploadsSendTheirWholeBodyWithItsLength)
{
    const std::string body = pattern(1536 * 1024); // past where libcurl would ask to continue
    const std::string path = files::uniqueTemporaryPath(paths::temporaryDirectory(), "upload");
    // The write returns an optional error, so a false value here means that the file was written.
    ASSERT_FALSE(files::writeFileAtomically(path, body));
    struct Case
    {
        const char *name;
        // Takes the request by value, which lets the stream case attach its body without touching
        // the caller's request.
        std::function<std::shared_ptr<URLSessionUploadTask>(URLSession &, URLRequest)> make;
    };
    const std::vector<Case> cases {
        {"data",
         [&](URLSession &s, URLRequest r) {
             return s.uploadTask(r, dataFromString(body));
         }},
        {"file",
         [&](URLSession &s, URLRequest r) {
             return s.uploadTask(r, fileURLWithPath(path));
         }},
        {"stream",
         [&](URLSession &s, URLRequest r) {
             // The stream is made inside the closure, so each run gets a fresh one that starts at
             // the first byte.
             r.setHTTPBodyStream(InputStream::withData(dataFromString(body)));
             return s.uploadTaskWithStreamedRequest(r);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.route("/up", TestHTTPRoute::text("ok"));
        auto task = c.make(*f.session, f.request("/up", "POST"));
        // The total is known before resume() for all three sources, including the stream, which
        // can report the length of the data it wraps.
        EXPECT_EQ(task->countOfBytesExpectedToSend(), std::int64_t(body.size()));
        task->resume();
        ASSERT_TRUE(f.waitForCompletion(*task));
        EXPECT_FALSE(task->error());
        const auto requests = f.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto &received = requests[0];
        EXPECT_EQ(received.header("Content-Length"), std::to_string(body.size()));
        // A body is framed either by its length or by chunks. With Content-Length present, a
        // Transfer-Encoding header would contradict it.
        EXPECT_FALSE(received.header("Transfer-Encoding"));
        // With an Expect header the client would pause for the server's go-ahead before it sends
        // the body.
        EXPECT_FALSE(received.header("Expect"));
        EXPECT_EQ(stringFromData(received.body), body);
        // Leaves time for the last progress callback, so that the recorder's total can be compared
        // with the whole size.
        runMainLoopFor(0.02);
        EXPECT_EQ(f.recorder->read(&Recorder::lastSent), std::int64_t(body.size()));
        EXPECT_EQ(task->countOfBytesSent(), std::int64_t(body.size()));
    }
    files::removeItem(path);
}

// Covers two sources that cannot deliver: a stream that breaks after 1000 of its 5000 announced
// bytes, and a file that does not exist. Both tasks are created normally and report the trouble
// through their completion.
TEST(URLSession, AnUploadWhoseStreamFailsFailsInsteadOfSendingLess)
{
    Fixture f;
    f.server.route("/up", TestHTTPRoute::text("ok"));
    URLRequest request = f.request("/up", "POST");
    request.setHTTPBodyStream(std::make_shared<FailingStream>());
    auto task = f.session->uploadTaskWithStreamedRequest(request);
    task->resume();
    ASSERT_TRUE(f.waitForCompletion(*task));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), kURLErrorDomain);
    // The server got at most a part of the announced 5000 bytes, so it must not list a finished
    // request. Ending the body at 1000 bytes as if it were whole would be the silent loss this
    // guards against.
    EXPECT_TRUE(f.server.requests().empty()) << "no request may arrive as complete";

    auto missing = f.session->uploadTask(f.request("/up", "POST"),
                                         fileURLWithPath("/nonexistent/corvane-upload"));
    missing->resume();
    ASSERT_TRUE(f.waitForCompletion(*missing));
    ASSERT_TRUE(missing->error());
    // The missing file gives a code of its own, so a caller can tell it from a stream that broke
    // while it was being read.
    EXPECT_EQ(missing->error()->code(), URLErrorFileDoesNotExist);
}

// Gives fewer bytes than the length it declares, as a file cut while it is
// being sent does; read in place or through the pump that reads ahead.
class ShortStream : public FailingStream
{
public:
    explicit ShortStream(bool inPlace) : m_inPlace(inPlace) { }
    // Never fails: it returns 10 bytes, given enough room, and then 0, which means a regular end.
    // The shortfall can therefore be noticed only by comparing the bytes given with the declared
    // length.
    long read(std::uint8_t *buffer, std::size_t length) override
    {
        const std::size_t n = std::min<std::size_t>(length, m_left);
        std::fill(buffer, buffer + n, 's');
        m_left -= n;
        return long(n);
    }
    std::optional<std::uint64_t> length() const override { return 100000; }
    // Lets the loop in the test below take each of the two reading paths, so both must notice the
    // short end.
    bool readsWithoutWaiting() const override { return m_inPlace; }

private:
    const bool m_inPlace;
    std::size_t m_left = 10;
};

// The length went out in the head: the server would wait for the rest until
// the request timed out. The upload fails as soon as the stream ends.
TEST(URLSession, AnUploadWhoseStreamEndsShortOfItsLengthFailsAtOnce)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "read in place" : "read ahead");
        Fixture f;
        f.server.route("/up", TestHTTPRoute::text("ok"));
        URLRequest request = f.request("/up", "POST");
        // Three times as long as the wait below. An upload that ended only because of this
        // time-out would come too late, so a pass means the short stream itself was noticed.
        request.setTimeoutInterval(30);
        request.setHTTPBodyStream(std::make_shared<ShortStream>(inPlace));
        auto task = f.session->uploadTaskWithStreamedRequest(request);
        task->resume();
        ASSERT_TRUE(f.waitForCompletion(*task, 10)) << "waited for the request to time out";
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), kURLErrorDomain);
        // The outer error has the general URL domain. The byte counts, 10 given of 100000
        // declared, are found in the error underneath it.
        ASSERT_TRUE(task->error()->underlyingError());
        EXPECT_NE(task->error()->underlyingError()->localizedDescription().find(
                      "ended after 10 of 100000 bytes"),
                  std::string::npos);
        EXPECT_TRUE(f.server.requests().empty()) << "no request may arrive as complete";
    }
}

TEST(URLSession, DownloadGoesToATemporaryFileThatIsDeletedAfterTheCallback)
{
    Fixture f;
    const std::string body = pattern(300000);
    f.server.route("/file", TestHTTPRoute::text(body));
    auto task = f.session->downloadTask(f.request("/file"));
    task->resume();
    ASSERT_TRUE(f.waitForCompletion(*task));
    // The file is deleted after the callback returns, so the loop gets a moment before the check
    // that it is gone.
    runMainLoopFor(0.02);

    EXPECT_FALSE(task->error());
    EXPECT_TRUE(f.recorder->read(&Recorder::locationExisted));
    // Compares the text that the recorder read during the callback, as the file itself is no
    // longer there to be opened.
    EXPECT_EQ(f.recorder->read(&Recorder::downloaded), body);
    EXPECT_FALSE(files::exists(f.recorder->read(&Recorder::location)));
    EXPECT_EQ(f.recorder->read(&Recorder::lastWritten), std::int64_t(body.size()));
    EXPECT_EQ(f.recorder->read(&Recorder::events),
              (std::vector<std::string> {"finished downloading", "complete"}));
}

TEST(URLSession, CancelledTasksCompleteOnceWithCancelled)
{
    Fixture f;
    // Answered long after the waits below give up: a cancel that waited for
    // the answer fails them.
    auto slow = TestHTTPRoute::text("late");
    // More than the two waits of up to five seconds added together, so the server's answer cannot
    // be what ends the running task.
    slow.delaySeconds = 15;
    f.server.route("/slow", slow);
    auto running = f.session->dataTask(f.request("/slow"));
    auto neverStarted = f.session->downloadTask(f.request("/slow"));
    running->resume();
    // Makes sure the request has reached the server, so that the cancel meets a transfer under way
    // and not one still waiting to start.
    ASSERT_TRUE(f.server.waitForRequests(1, 5));
    running->cancel();
    // The second cancel is intentional: it must neither add a completion nor change the error.
    running->cancel();
    // This task was not resumed, yet its cancel must still bring one completion with the same
    // error code as the running one.
    neverStarted->cancel();
    ASSERT_TRUE(f.waitForCompletion(*running));
    ASSERT_TRUE(f.waitForCompletion(*neverStarted));
    runMainLoopFor(0.05);
    // The two tasks have different types. Casting to their common base lets one loop check them
    // both.
    for (const auto *task : {static_cast<URLSessionTask *>(running.get()),
                             static_cast<URLSessionTask *>(neverStarted.get())}) {
        EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 1);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->code(), URLErrorCancelled);
        EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    }
}

TEST(URLSession, ADownloadGoesOnFromItsResumeData)
{
    Fixture f;
    const std::string body = pattern(320 * 1024);
    auto route = TestHTTPRoute::text(body);
    route.supportsRange = true;
    route.chunkSize = 16 * 1024;
    // Twenty chunks of 16 KiB with this pause take about 0.4 seconds, which leaves time to cancel
    // after 64 KiB while most of the body is still to come.
    route.chunkDelaySeconds = 0.02;
    f.server.route("/big", route);

    auto first = f.session->downloadTask(f.request("/big"));
    std::atomic<bool> asked {false};
    std::optional<Data> resumeData;
    std::atomic<bool> produced {false};
    f.recorder->onData = [&](URLSessionTask &) {
        // The closure runs for each write, and further writes may arrive before the cancel takes
        // hold. The exchange returns the earlier value, so only the first call past 64 KiB asks
        // for resume data.
        if (f.recorder->read(&Recorder::lastWritten) >= 64 * 1024 && !asked.exchange(true)) {
            first->cancelByProducingResumeData([&](std::optional<Data> data) {
                resumeData = std::move(data);
                produced = true;
            });
        }
    };
    first->resume();
    ASSERT_TRUE(f.waitForCompletion(*first));
    // The resume data must have been handed over by the time the task's completion is heard, with
    // no further waiting.
    ASSERT_TRUE(produced);
    ASSERT_TRUE(resumeData);
    ASSERT_TRUE(first->error());
    EXPECT_EQ(first->error()->code(), URLErrorCancelled);
    // After the cancel this is the number of bytes already in the partial file, and so the offset
    // from which the second task has to go on.
    const std::int64_t offset = f.recorder->read(&Recorder::lastWritten);
    // The closure refers to the first task, so it is taken out before the second download starts
    // to report its writes.
    f.recorder->onData = nullptr;

    auto second = f.session->downloadTaskWithResumeData(*resumeData);
    ASSERT_TRUE(second);
    second->resume();
    ASSERT_TRUE(f.waitForCompletion(*second));
    EXPECT_FALSE(second->error());
    EXPECT_EQ(f.recorder->read(&Recorder::resumedAt), offset);
    // The whole body is compared, not just the second part, which shows that the new bytes were
    // joined to the saved ones at the right place.
    EXPECT_EQ(f.recorder->read(&Recorder::downloaded), body);
    ASSERT_EQ(f.server.requests().size(), 2u);
    // An open-ended range: with 65536 bytes saved, the header would read "bytes=65536-".
    EXPECT_EQ(f.server.requests()[1].header("Range"), "bytes=" + std::to_string(offset) + "-");

    // Data that cannot be read as resume data gives no task at all, so the mistake shows before
    // anything is started.
    EXPECT_FALSE(f.session->downloadTaskWithResumeData(dataFromString("not resume data")));
}

namespace {

// The names in `directory` that start with `prefix`.
std::vector<std::string> namesIn(const std::string &directory, const std::string &prefix)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, which the polling caller below treats
    // as nothing found yet.
    if (DIR *listing = ::opendir(directory.c_str())) {
        while (const dirent *entry = ::readdir(listing)) {
            if (std::string_view(entry->d_name).starts_with(prefix))
                names.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    return names;
}

// Moves both the access and the modification time back by the given age and returns whether that
// worked. Without following links, a symbolic link gets the old time itself and its target is left
// alone.
bool lastWrittenAgo(const std::string &path, std::chrono::seconds age)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

TEST(URLSession, DownloadFilesLeftBehindGoOnlyWhenNoOneHoldsThemAndTheyAreOld)
{
    // A process killed in a download leaves its file; the next process to
    // make one in that directory removes such files once, and only those.
    const std::string dir = pf::testing::makeProcessTemporaryDirectory("pf-downloads");
    ASSERT_FALSE(dir.empty());
    // Must be in force before the first download in this process, since that one decides which
    // directory is swept for leftovers.
    pf::testing::ScopedEnvironment tmpdir("TMPDIR", dir.c_str());
    const auto old = std::chrono::hours(2);
    const auto young = std::chrono::minutes(10);
    enum class Kind { File, HeldFile, Directory, Link };
    struct Planted
    {
        const char *name;
        Kind kind;
        std::chrono::seconds age;
        bool kept;
    };
    // The first row alone is expected to go. The others depart from it in one respect that must
    // save them: a lock held by someone, an age of ten minutes instead of two hours, another
    // suffix, a longer middle part, another prefix, or being a directory or a link instead of a
    // regular file.
    const Planted planted[] = {
        {"corvane-download-Stale1.tmp", Kind::File, old, false},
        {"corvane-download-Held01.tmp", Kind::HeldFile, old, true},
        {"corvane-download-Young1.tmp", Kind::File, young, true},
        {"corvane-download-Stale1.txt", Kind::File, old, true},
        {"corvane-download-longer-name.tmp", Kind::File, old, true},
        {"other-download-Stale1.tmp", Kind::File, old, true},
        {"corvane-download-Dir001.tmp", Kind::Directory, old, true},
        {"corvane-download-Link01.tmp", Kind::Link, old, true},
    };
    ASSERT_FALSE(files::writeFileAtomically(dir + "/target", std::string_view("kept")));
    // The target is made as old as the link that points to it, so its age cannot be the reason why
    // it survives.
    ASSERT_TRUE(lastWrittenAgo(dir + "/target", old));
    int heldFd = -1;
    for (const Planted &p : planted) {
        const std::string path = dir + "/" + p.name;
        if (p.kind == Kind::Directory)
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        else if (p.kind == Kind::Link)
            ASSERT_EQ(::symlink((dir + "/target").c_str(), path.c_str()), 0);
        else
            ASSERT_FALSE(files::writeFileAtomically(path, std::string_view("left")));
        if (p.kind == Kind::HeldFile) {
            // Stays open until the end of the test, because closing the descriptor would release
            // the lock and make the file look abandoned.
            heldFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // A flock lock belongs to the open file description and not to the process. A second
            // open of the same file in this very process is refused just as one from another
            // process would be.
            ASSERT_EQ(::flock(heldFd, LOCK_EX | LOCK_NB), 0);
        }
        // Set last, because creating and writing the file would bring its time back to now.
        ASSERT_TRUE(lastWrittenAgo(path, p.age)) << p.name;
    }

    Fixture f;
    auto route = TestHTTPRoute::text(pattern(64 * 1024));
    route.chunkSize = 16 * 1024;
    // Four chunks with this pause between them keep the file in use for over a second, which is
    // enough to find it and to try its lock.
    route.chunkDelaySeconds = 0.5;
    f.server.route("/file", route);
    auto task = f.session->downloadTask(f.request("/file"));
    task->resume();
    // The file being written is held: another process does not take it for
    // one left behind, however long the download lasts. Its first bytes
    // come after the lock, and the last ones seconds later.
    std::string written;
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            for (const std::string &name : namesIn(dir, "corvane-download-")) {
                struct stat status
                { };
                // Skips the planted names, so what remains is the file of the running download.
                // The size has to be above zero because the lock is taken before the first bytes
                // are written; an empty file might not be locked yet.
                if (std::none_of(std::begin(planted), std::end(planted),
                                 [&](const Planted &p) { return name == p.name; })
                    && ::stat((dir + "/" + name).c_str(), &status) == 0 && status.st_size > 0)
                    written = dir + "/" + name;
            }
            return !written.empty();
        },
        10));
    const int writtenFd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
    // Checked before the lock is tried, since flock on an invalid descriptor also fails and would
    // look like a held file.
    EXPECT_GE(writtenFd, 0);
    EXPECT_NE(::flock(writtenFd, LOCK_EX | LOCK_NB), 0) << "held while it is written";
    ::close(writtenFd);
    ASSERT_TRUE(f.waitForCompletion(*task, 10));
    EXPECT_FALSE(task->error());
    for (const Planted &p : planted) {
        struct stat status
        { };
        // Uses lstat so that the link itself is looked for. With stat, the row for the link would
        // report on its target instead.
        EXPECT_EQ(::lstat((dir + "/" + p.name).c_str(), &status) == 0, p.kept) << p.name;
    }
    EXPECT_TRUE(files::exists(dir + "/target"));

    // Once per process: a later download does not look again.
    const std::string later = dir + "/corvane-download-Later1.tmp";
    ASSERT_FALSE(files::writeFileAtomically(later, std::string_view("left")));
    ASSERT_TRUE(lastWrittenAgo(later, old));
    f.server.route("/file", TestHTTPRoute::text("small"));
    auto again = f.session->downloadTask(f.request("/file"));
    again->resume();
    ASSERT_TRUE(f.waitForCompletion(*again, 10));
    EXPECT_FALSE(again->error());
    // This name and age match the row that was removed earlier, so its survival shows that the
    // sweep was not repeated.
    EXPECT_TRUE(files::exists(later));
    ::close(heldFd);
}

TEST(URLSession, AResumeWhoseFileIsGoneLoadsTheWholeBody)
{
    Fixture f;
    const std::string body = pattern(40 * 1024);
    auto route = TestHTTPRoute::text(body);
    route.supportsRange = true;
    f.server.route("/big", route);
    // Resume data written by hand as JSON: the address, the path of the partial file and the
    // number of bytes it holds. The path leads nowhere, so the offset of 1000 has nothing behind
    // it.
    const Value state(Dictionary {{"URL", f.server.url("/big")},
                                  {"path", "/nonexistent/corvane-download-Gone01.tmp"},
                                  {"offset", Value(std::int64_t(1000))}});
    auto task = f.session->downloadTaskWithResumeData(*json::serializeToData(state));
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(f.waitForCompletion(*task));
    EXPECT_FALSE(task->error());
    const std::string downloaded = f.recorder->read(&Recorder::downloaded);
    // The sizes are compared first, and the text then as a plain bool, so that a mismatch does not
    // print two bodies of 40 KiB.
    EXPECT_EQ(downloaded.size(), body.size());
    EXPECT_TRUE(downloaded == body) << "the body from its start";
    ASSERT_EQ(f.server.requests().size(), 1u);
    // With no saved bytes to add to, a Range header would bring only the rest, and the first 1000
    // bytes would be missing from the file.
    EXPECT_FALSE(f.server.requests()[0].header("Range"));
}

TEST(URLSession, AResumeWhosePartialFileAnotherProcessHoldsFailsRatherThanLoseItsStart)
{
    Fixture f;
    const std::string body = pattern(40 * 1024);
    auto route = TestHTTPRoute::text(body);
    route.supportsRange = true;
    f.server.route("/big", route);
    // The first part of the body, held as a sweep of another process holds
    // the file it is about to remove.
    const std::string partial = ::testing::TempDir() + "corvane-download-Held01.tmp";
    files::writeFileAtomically(partial, dataFromString(body.substr(0, 1000)));
    const int holder = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // The task opens the file for itself, so this lock conflicts with its own even though both are
    // in one process.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Value state(Dictionary {
        {"URL", f.server.url("/big")}, {"path", partial}, {"offset", Value(std::int64_t(1000))}});
    auto task = f.session->downloadTaskWithResumeData(*json::serializeToData(state));
    ASSERT_TRUE(task);
    task->resume();
    ASSERT_TRUE(f.waitForCompletion(*task));
    ::close(holder);
    std::remove(partial.c_str());
    // Starting an empty file and still asking from offset 1000 would leave 39960 of the 40960
    // bytes and look like success. An error is the outcome the caller can act on.
    ASSERT_TRUE(task->error()) << "the rest of the body was taken for the whole";
    EXPECT_EQ(task->error()->code(), URLErrorCannotCreateFile);
    EXPECT_TRUE(f.recorder->read(&Recorder::downloaded).empty());
}

// A 206 reply may be joined to the saved bytes only if its Content-Range starts exactly at the
// offset asked for. The body has 40960 bytes, so its last index is 40959, and a right answer from
// offset 1000 carries 39960 bytes.
TEST(URLSession, AResumeTakesOnlyTheRangeItAskedFor)
{
    const std::string body = pattern(40 * 1024);
    const std::int64_t offset = 1000;
    struct Case
    {
        const char *name;
        std::optional<std::string> contentRange;
        std::int64_t from; // the first byte of the body sent
        bool accepted;
    };
    // An unknown total, written as "*", is no obstacle as long as the start matches. In the last
    // row the bytes sent are the right ones, but nothing in the reply says so, and it is refused
    // all the same.
    const Case cases[] = {
        {"the asked range, total unknown", "bytes 1000-40959/*", 1000, true},
        {"the whole body as a range", "bytes 0-40959/40960", 0, false},
        {"a range past the offset", "bytes 2000-40959/40960", 2000, false},
        {"no range said", std::nullopt, 1000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The body really starts where the header says it does, so joining a refused part to the
        // saved bytes would give a wrong file: from 0 the first 1000 bytes would appear twice, and
        // from 2000 another 1000 would be missing.
        TestHTTPRoute part = TestHTTPRoute::text(body.substr(std::size_t(c.from)));
        part.status = 206;
        if (c.contentRange)
            part.headers.emplace_back("Content-Range", *c.contentRange);
        f.server.route("/big", part);
        const std::string partial = ::testing::TempDir() + "corvane-download-Range1.tmp";
        // Written anew for each case, because both outcomes use the file up: an accepted one
        // becomes the download, a refused one is removed.
        files::writeFileAtomically(partial, dataFromString(body.substr(0, std::size_t(offset))));
        const Value state(Dictionary {
            {"URL", f.server.url("/big")}, {"path", partial}, {"offset", Value(offset)}});
        auto task = f.session->downloadTaskWithResumeData(*json::serializeToData(state));
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(f.waitForCompletion(*task));
        if (c.accepted) {
            EXPECT_FALSE(task->error());
            EXPECT_TRUE(f.recorder->read(&Recorder::downloaded) == body);
        } else {
            ASSERT_TRUE(task->error()) << "a file of mismatched parts was taken for the body";
            EXPECT_EQ(task->error()->code(), URLErrorBadServerResponse);
            EXPECT_TRUE(f.recorder->read(&Recorder::downloaded).empty());
            // After a refusal the partial file is gone as well, so the same resume data cannot go
            // on from it again.
            EXPECT_FALSE(files::exists(partial));
        }
        std::remove(partial.c_str());
    }
}

// The hooks get the state from before the call and run even when the call changes nothing. A
// second resume() in a row is therefore reported too, with the running state.
TEST(URLSession, ResumeAndSuspendReportTheStateBefore)
{
    std::mutex mutex;
    std::vector<std::string> seen;
    // The hooks are static and so apply to the tasks of all sessions in the process, not just to
    // the one made below.
    URLSessionTask::setResumeHook([&](URLSessionTask &, URLSessionTaskState before) {
        std::lock_guard lock(mutex);
        seen.push_back("resume from " + std::to_string(long(before)));
    });
    URLSessionTask::setSuspendHook([&](URLSessionTask &, URLSessionTaskState before) {
        std::lock_guard lock(mutex);
        seen.push_back("suspend from " + std::to_string(long(before)));
    });
    {
        Fixture f;
        auto slow = TestHTTPRoute::text("late");
        slow.delaySeconds = 0.2;
        f.server.route("/slow", slow);
        auto task = f.session->dataTask(f.request("/slow"));
        task->resume();
        task->resume();
        task->suspend();
        task->suspend();
        task->resume();
        ASSERT_TRUE(f.waitForCompletion(*task));
    }
    // Taken out again because the closures refer to variables of this test, which are gone once it
    // returns. The fixture's scope has ended by then.
    URLSessionTask::setResumeHook(nullptr);
    URLSessionTask::setSuspendHook(nullptr);
    // The numbers are the raw state values: 1 is suspended, as a new task is, and 0 is running.
    // The five calls find the task in states 1, 0, 0, 1 and 1.
    EXPECT_EQ(seen,
              (std::vector<std::string> {"resume from 1", "resume from 0", "suspend from 0",
                                         "suspend from 1", "resume from 1"}));
}

TEST(URLSession, InvalidationWaitsForTasksAndRefusesNewOnes)
{
    Fixture f;
    auto slow = TestHTTPRoute::text("late");
    slow.delaySeconds = 0.2;
    f.server.route("/slow", slow);
    auto task = f.session->dataTask(f.request("/slow"));
    task->resume();
    f.session->finishTasksAndInvalidate();
    // The refusal takes effect at once, while the earlier task is still running, and shows as a
    // null task.
    EXPECT_FALSE(f.session->dataTask(f.request("/slow")));
    ASSERT_TRUE(
        runMainLoopUntil([&] { return f.recorder->read(&Recorder::invalidations) > 0; }, 5));
    // The "invalid" entry comes last: the session waits for its running task and reports its own
    // end after that task's completion.
    EXPECT_EQ(f.recorder->read(&Recorder::events),
              (std::vector<std::string> {"data", "complete", "invalid"}));
    // The session gives up its delegate once it is invalid, so it no longer keeps the delegate
    // alive.
    EXPECT_FALSE(f.session->delegate());

    Fixture g;
    g.server.route("/slow", slow);
    auto cancelled = g.session->dataTask(g.request("/slow"));
    cancelled->resume();
    // Unlike the first half, this does not wait for the answer: the running task ends with the
    // cancelled code before the session reports its end.
    g.session->invalidateAndCancel();
    ASSERT_TRUE(
        runMainLoopUntil([&] { return g.recorder->read(&Recorder::invalidations) > 0; }, 5));
    ASSERT_TRUE(cancelled->error());
    EXPECT_EQ(cancelled->error()->code(), URLErrorCancelled);
}

TEST(URLSession, ABackgroundConfigurationKeepsItsIdentifierAndWorksAsUsual)
{
    auto configuration = URLSessionConfiguration::backgroundSessionConfiguration("org.corvane.bg");
    TestHTTPServer server;
    server.route("/x", TestHTTPRoute::text("x"));
    auto recorder = std::make_shared<Recorder>();
    auto session = URLSession::create(configuration, recorder);
    EXPECT_EQ(session->configuration()->identifier(), "org.corvane.bg");
    auto task = session->dataTask(URLRequest(URL::fromString(server.url("/x"))));
    task->resume();
    // The identifier 1 can be written out because this is the first task of a new session.
    ASSERT_TRUE(runMainLoopUntil([&] { return recorder->completionCount(1) == 1; }, 5));
    EXPECT_EQ(recorder->read(&Recorder::bodies)[1], "x");
    EXPECT_FALSE(URLSessionConfiguration::defaultSessionConfiguration()->identifier());
}

TEST(URLSession, ASuspendedTransferMovesNoBytesAndNeverTimesOutThenFinishes)
{
    const std::string body = pattern(320 * 1024);
    for (const bool download : {false, true}) {
        SCOPED_TRACE(download ? "download task" : "data task");
        Fixture f;
        auto route = TestHTTPRoute::text(body);
        route.chunkSize = 16 * 1024;
        route.chunkDelaySeconds = 0.02;
        f.server.route("/slow", route);
        // Far shorter than the pause: a paused transfer must not count as idle.
        URLRequest request = f.request("/slow");
        // The pause below lasts 0.1 + 0.4 = 0.5 seconds, twice this limit, while the gaps between
        // chunks are only 0.02 seconds. A time-out could thus come only from counting the pause.
        request.setTimeoutInterval(0.25);
        std::shared_ptr<URLSessionTask> task;
        if (download)
            task = f.session->downloadTask(request);
        else
            task = f.session->dataTask(request);
        std::atomic<bool> suspended {false};
        f.recorder->onData = [&](URLSessionTask &t) {
            // The count stays above 48 KiB after the task goes on, so without the exchange the
            // next piece of data would suspend it again.
            if (t.countOfBytesReceived() >= 48 * 1024 && !suspended.exchange(true))
                t.suspend();
        };
        task->resume();
        ASSERT_TRUE(runMainLoopUntil([&] { return suspended.load(); }, 5));
        // Bytes that were on their way when the task was suspended may still be counted. The total
        // is taken as the reference only after they have had time to settle.
        runMainLoopFor(0.1);
        const std::int64_t atPause = task->countOfBytesReceived();
        runMainLoopFor(0.4);
        EXPECT_EQ(task->countOfBytesReceived(), atPause);
        // Shows that the task was stopped in the middle of the body. If everything had arrived
        // already, an unchanged count would prove nothing.
        EXPECT_LT(atPause, std::int64_t(body.size()));
        EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 0);
        EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);

        task->resume();
        ASSERT_TRUE(f.waitForCompletion(*task));
        runMainLoopFor(0.05);
        EXPECT_FALSE(task->error());
        EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 1);
        EXPECT_EQ(task->countOfBytesReceived(), std::int64_t(body.size()));
        if (download) {
            EXPECT_EQ(f.recorder->read(&Recorder::downloaded), body);
            EXPECT_EQ(f.recorder->read(&Recorder::events),
                      (std::vector<std::string> {"finished downloading", "complete"}));
        } else {
            EXPECT_EQ(f.recorder->read(&Recorder::bodies)[task->taskIdentifier()], body);
            EXPECT_EQ(f.recorder->read(&Recorder::events),
                      (std::vector<std::string> {"data", "complete"}));
        }
    }
}

TEST(URLSession, ADataTaskThatBecomesADownloadFinishesAsThatDownload)
{
    Fixture f;
    const std::string body = pattern(200000);
    f.server.route("/file", TestHTTPRoute::text(body));
    // Read when the response arrives, so it is set before the task is resumed.
    f.recorder->disposition = URLSessionResponseDisposition::BecomeDownload;
    auto task = f.session->dataTask(f.request("/file"));
    task->resume();
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            // Waits on the new task, whose identifier is not known until the delegate is told of
            // the change. The original data task gets no completion to wait for.
            auto download = f.recorder->read(&Recorder::download);
            return download && f.recorder->completionCount(download->taskIdentifier()) > 0;
        },
        5));
    runMainLoopFor(0.05);

    auto download = f.recorder->read(&Recorder::download);
    ASSERT_TRUE(download);
    EXPECT_NE(download->taskIdentifier(), task->taskIdentifier());
    // The pair has the old identifier first and the new one second, and a single entry means the
    // change was announced once.
    EXPECT_EQ(f.recorder->read(&Recorder::becameDownload),
              (std::vector<std::pair<std::uint64_t, std::uint64_t>> {
                  {task->taskIdentifier(), download->taskIdentifier()}}));
    EXPECT_EQ(f.recorder->read(&Recorder::events),
              (std::vector<std::string> {"became download", "finished downloading", "complete"}));
    // The data task ends as Completed without reporting it. A delegate that waits for its
    // completion would wait in vain; the download's is the one that counts.
    EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 0);
    EXPECT_EQ(f.recorder->completionCount(download->taskIdentifier()), 1);
    // No part of the body may go to the data callback, as the response was turned into a download
    // before any data was delivered.
    EXPECT_TRUE(f.recorder->read(&Recorder::bodies).empty());
    EXPECT_EQ(f.recorder->read(&Recorder::downloaded), body);
    EXPECT_FALSE(files::exists(f.recorder->read(&Recorder::location)));
    EXPECT_EQ(f.recorder->read(&Recorder::lastWritten), std::int64_t(body.size()));
    EXPECT_FALSE(download->error());
    EXPECT_EQ(download->state(), URLSessionTaskState::Completed);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    EXPECT_EQ(download->originalRequest(), task->originalRequest());
    EXPECT_TRUE(download->response());
    ASSERT_EQ(f.server.requests().size(), 1u) << "the same transfer goes on";

    // Nothing is left over: the session can end as soon as the download did.
    f.session->finishTasksAndInvalidate();
    // A data task still counted as open after its change would keep the session waiting, and this
    // callback would not come.
    EXPECT_TRUE(
        runMainLoopUntil([&] { return f.recorder->read(&Recorder::invalidations) == 1; }, 5));
}

namespace {

// What a completion handler was called with, how often and on which thread.
struct HandlerOutcome
{
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    std::optional<Data> data;
    std::optional<std::string> location;
    std::string fileText; // the downloaded file, read during the call
    std::shared_ptr<const URLResponse> response;
    OptError error;
    std::thread::id thread;

    // The caller must hold the mutex, as both handlers below do. Counting, storing and waking
    // under one lock means that a waiting test sees the complete result.
    void record(const std::shared_ptr<const URLResponse> &r, const OptError &e)
    {
        ++calls;
        response = r;
        error = e;
        thread = std::this_thread::get_id();
        changed.notify_all();
    }
    // The returned closure keeps a plain pointer to this object, so the object has to outlive the
    // task's handler call.
    URLSession::DataCompletionHandler dataHandler()
    {
        return [this](std::optional<Data> d, const std::shared_ptr<const URLResponse> &r,
                      const OptError &e) {
            std::lock_guard lock(mutex);
            data = std::move(d);
            record(r, e);
        };
    }
    URLSession::DownloadCompletionHandler downloadHandler()
    {
        return [this](const std::optional<URL> &l, const std::shared_ptr<const URLResponse> &r,
                      const OptError &e) {
            std::lock_guard lock(mutex);
            if (l) {
                // Both steps belong inside the call: the file is removed once the handler has
                // returned, so the path alone would be of no use to the test.
                location = filePathOfURL(*l);
                if (auto contents = files::readFile(location.value_or("")))
                    fileText = stringFromData(*contents);
            }
            record(r, e);
        };
    }
    // Blocks the calling thread without running the main loop, which works because handlers are
    // called on the session's own thread. A handler that ran before the wait began is noticed too,
    // since the count is checked first.
    bool wait(double seconds = 5)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                [&] { return calls > 0; });
    }
};

enum class HandlerKind { Data, Upload, Download };

struct HandlerCase
{
    const char *name;
    HandlerKind kind;
    std::string path;
    long code; // 0: success
};

} // namespace

TEST(URLSession, AHeldBodyStreamHoldsUpNeitherTheSessionNorItsOwnUpload)
{
    struct Case
    {
        const char *name;
        std::size_t size;
        std::size_t piece;
        bool knownLength;
    };
    // The second case is 24 pieces of 64 KiB, so the stream is still being read while earlier
    // bytes go out. The third hides its length and has to be sent in chunks.
    const std::vector<Case> cases {
        {"small pieces", 300 * 1024, 7 * 1024, true},
        {"more than is read ahead", 1536 * 1024, 64 * 1024, true},
        {"unknown length, sent in chunks", 100 * 1024, 10 * 1024, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.route("/up", TestHTTPRoute::text("ok"));
        f.server.route("/quick", TestHTTPRoute::text("quick"));
        const std::string body = pattern(c.size);
        auto stream = std::make_shared<HeldStream>(body, c.piece, c.knownLength);
        URLRequest request = f.request("/up", "POST");
        request.setHTTPBodyStream(stream);
        auto upload = f.session->uploadTaskWithStreamedRequest(request);
        upload->resume();
        HandlerOutcome quick;
        f.session->dataTask(f.request("/quick"), quick.dataHandler())->resume();
        // Three seconds is less than the five after which the stream lets itself go. A session
        // blocked by the stream would therefore miss this limit instead of getting through late.
        EXPECT_TRUE(quick.wait(3)) << "another task waited for the held stream";
        stream->letGo();
        ASSERT_TRUE(f.waitForCompletion(*upload));
        EXPECT_FALSE(upload->error());
        const auto requests = f.server.requests();
        // The server has two requests by now and the quick one may stand first, so the upload is
        // looked up by its path.
        const auto sent = std::find_if(requests.begin(), requests.end(),
                                       [](const auto &r) { return r.path() == "/up"; });
        ASSERT_NE(sent, requests.end());
        EXPECT_TRUE(stringFromData(sent->body) == body) << "the body arrived changed";
        if (c.knownLength)
            EXPECT_EQ(sent->header("Content-Length"), std::to_string(body.size()));
        else
            EXPECT_EQ(sent->header("Transfer-Encoding"), "chunked");
    }
}

TEST(URLSession, ASuspendedUploadStaysPausedWhenItsStreamCatchesUp)
{
    Fixture f;
    f.server.route("/up", TestHTTPRoute::text("ok"));
    f.server.route("/quick", TestHTTPRoute::text("quick"));
    const std::string body = pattern(300 * 1024);
    auto stream = std::make_shared<HeldStream>(body, 16 * 1024, true);
    URLRequest request = f.request("/up", "POST");
    request.setHTTPBodyStream(stream);
    auto upload = f.session->uploadTaskWithStreamedRequest(request);
    upload->resume();
    // Lets the upload get under way, so that its stream is being waited for when the pause comes.
    runMainLoopFor(0.1);
    upload->suspend();
    // The pause reaches the transfer through the session thread's loop, in
    // order: once a request started after it has finished, it is in force,
    // however slowly the machine runs.
    HandlerOutcome quick;
    f.session->dataTask(f.request("/quick"), quick.dataHandler())->resume();
    ASSERT_TRUE(quick.wait(10));
    stream->letGo();
    // With the stream open, bytes become available to a suspended task. This leaves time for any
    // that are wrongly sent to be counted.
    runMainLoopFor(0.3);
    EXPECT_EQ(upload->countOfBytesSent(), 0);
    // Asks the server afresh at each call and drops the quick request, so the same check serves
    // before and after the upload goes on.
    const auto uploads = [&f] {
        auto requests = f.server.requests();
        std::erase_if(requests, [](const auto &r) { return r.path() != "/up"; });
        return requests;
    };
    EXPECT_TRUE(uploads().empty());
    upload->resume();
    ASSERT_TRUE(f.waitForCompletion(*upload));
    EXPECT_FALSE(upload->error());
    ASSERT_EQ(uploads().size(), 1u);
    EXPECT_TRUE(stringFromData(uploads()[0].body) == body);
}

TEST(URLSession, TheDelegateIsAskedForTheBodyStreamWithoutTheSessionWaiting)
{
    // Answers slowly: only once the test lets it (or five seconds pass).
    class SlowAnswer : public Recorder
    {
    public:
        std::optional<std::string> answer;
        std::mutex gateMutex;
        std::condition_variable gate;
        bool released = false;

        // Asked about caching, it would hold up the other task on its queue.
        bool implements(URLSessionDelegateCallback callback) const override
        {
            return callback != URLSessionDelegateCallback::DataTaskWillCacheResponse;
        }
        std::shared_ptr<InputStream> taskNeedNewBodyStream(URLSession &, URLSessionTask &) override
        {
            std::unique_lock lock(gateMutex);
            gate.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
            // A null answer means the delegate has no stream to offer, and the upload then uses
            // the one attached to the request.
            return answer ? InputStream::withData(dataFromString(*answer)) : nullptr;
        }
        void letGo()
        {
            std::lock_guard lock(gateMutex);
            released = true;
            gate.notify_all();
        }
    };
    struct Case
    {
        const char *name;
        std::optional<std::string> answer;
        std::string sent; // empty: nothing
        bool cancelledMeanwhile = false;
    };
    const std::vector<Case> cases {
        {"a new stream", "from the delegate", "from the delegate"},
        {"no stream: the request's own", std::nullopt, "from the request"},
        {"cancelled while the delegate answers", "from the delegate", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestHTTPServer server;
        server.route("/up", TestHTTPRoute::text("ok"));
        server.route("/quick", TestHTTPRoute::text("quick"));
        auto delegate = std::make_shared<SlowAnswer>();
        delegate->answer = c.answer;
        auto session = URLSession::create(nullptr, delegate);
        URLRequest request(URL::fromString(server.url("/up")));
        request.setHTTPMethod("POST");
        request.setHTTPBodyStream(InputStream::withData(dataFromString("from the request")));
        auto upload = session->uploadTaskWithStreamedRequest(request);
        upload->resume();
        HandlerOutcome quick;
        session->dataTask(URLRequest(URL::fromString(server.url("/quick"))), quick.dataHandler())
            ->resume();
        // Again shorter than the five seconds after which the delegate answers by itself, so a
        // session that waits for the answer fails here.
        EXPECT_TRUE(quick.wait(3)) << "the session waited for the delegate's answer";
        // The cancel comes before the answer is let go, so the stream is handed to a task that has
        // already been cancelled and must not start it.
        if (c.cancelledMeanwhile)
            upload->cancel();
        delegate->letGo();
        ASSERT_TRUE(runMainLoopUntil(
            [&] { return delegate->completionCount(upload->taskIdentifier()) > 0; }, 5));
        // Leaves time for a second completion or for an upload started by the late answer, both of
        // which the checks below would reveal.
        runMainLoopFor(0.1);
        EXPECT_EQ(delegate->completionCount(upload->taskIdentifier()), 1);
        const auto requests = server.requests();
        const auto sent = std::find_if(requests.begin(), requests.end(),
                                       [](const auto &r) { return r.path() == "/up"; });
        if (c.cancelledMeanwhile) {
            ASSERT_TRUE(upload->error());
            EXPECT_EQ(upload->error()->code(), URLErrorCancelled);
            EXPECT_EQ(sent, requests.end()) << "a cancelled upload started all the same";
            continue;
        }
        EXPECT_FALSE(upload->error());
        ASSERT_NE(sent, requests.end());
        EXPECT_EQ(stringFromData(sent->body), c.sent);
    }
}

TEST(URLSession, TasksWithAHandlerReportOnlyThroughItOnTheSessionThread)
{
    Fixture f;
    const std::string body = pattern(150000);
    f.server.route("/body", TestHTTPRoute::text(body));
    f.server.route("/echo", TestHTTPRoute::text("uploaded"));
    // Redirects that keep the method send the file again.
    f.server.route("/moved307", TestHTTPRoute::redirect(307, "/echo"));
    f.server.route("/moved308", TestHTTPRoute::redirect(308, "/echo"));
    auto dropped = TestHTTPRoute::text(std::string(1000, 'd'));
    // The reply announces 1000 bytes and the connection closes after 10, so the end can be
    // recognised as a loss and not taken for a short body.
    dropped.dropAfterBytes = 10;
    f.server.route("/dropped", dropped);
    const std::string uploadFile = paths::temporaryDirectory() + "/pf-handler-upload";
    ASSERT_FALSE(files::writeFileAtomically(uploadFile, std::string_view("file body")));
    const std::vector<HandlerCase> cases = {
        {"data", HandlerKind::Data, "/body", 0},
        {"upload of a file", HandlerKind::Upload, "/echo", 0},
        {"upload of a file through a 307", HandlerKind::Upload, "/moved307", 0},
        {"upload of a file through a 308", HandlerKind::Upload, "/moved308", 0},
        {"download", HandlerKind::Download, "/body", 0},
        {"data cut short", HandlerKind::Data, "/dropped", URLErrorNetworkConnectionLost},
        {"download cut short", HandlerKind::Download, "/dropped", URLErrorNetworkConnectionLost},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        HandlerOutcome outcome;
        std::shared_ptr<URLSessionTask> task;
        switch (row.kind) {
        case HandlerKind::Data:
            task = f.session->dataTask(f.request(row.path), outcome.dataHandler());
            break;
        case HandlerKind::Upload:
            task = f.session->uploadTask(f.request(row.path, "POST"), fileURLWithPath(uploadFile),
                                         outcome.dataHandler());
            break;
        case HandlerKind::Download:
            task = f.session->downloadTask(f.request(row.path), outcome.downloadHandler());
            break;
        }
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(outcome.wait());
        // Runs before the outcome is locked: a second handler call needs that mutex, and would
        // otherwise be stuck and go uncounted.
        runMainLoopFor(0.05);
        std::lock_guard lock(outcome.mutex);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
        EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
        // The delegate heard nothing of the task.
        EXPECT_EQ(f.recorder->completionCount(task->taskIdentifier()), 0);
        EXPECT_TRUE(f.recorder->read(&Recorder::events).empty());
        if (row.code != 0) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), row.code);
            // The 10 bytes that did arrive are not handed out, so a caller cannot take them for
            // the whole reply.
            EXPECT_FALSE(outcome.data);
            EXPECT_FALSE(outcome.location);
            continue;
        }
        ASSERT_FALSE(outcome.error) << outcome.error->localizedDescription();
        auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(outcome.response);
        ASSERT_TRUE(http);
        EXPECT_EQ(http->statusCode(), 200);
        switch (row.kind) {
        case HandlerKind::Data:
            EXPECT_EQ(stringFromData(outcome.data.value_or(Data {})), body);
            break;
        case HandlerKind::Upload:
            EXPECT_EQ(stringFromData(outcome.data.value_or(Data {})), "uploaded");
            // The last request is the one that reached /echo. After a redirect the file must be
            // sent again from its start, since the first attempt has already read it.
            EXPECT_EQ(stringFromData(f.server.requests().back().body), "file body");
            break;
        case HandlerKind::Download:
            ASSERT_TRUE(outcome.location);
            EXPECT_EQ(outcome.fileText, body);
            EXPECT_FALSE(files::exists(*outcome.location)) << "removed once the handler returned";
            break;
        }
    }
    files::removeItem(uploadFile);
}

TEST(URLSession, TheResourceTimeOutBoundsTheWholeLoadEvenWhileBytesFlow)
{
    // Never silent for as long as the request's time-out, but slower in all
    // than the configuration allows, by more than a busy machine may hold
    // the test up.
    constexpr int trickled = 40;
    // A step is a delay in seconds and the text to send after it. The head promises 40 bytes, so
    // the load is not finished until the last step.
    std::vector<pf::testing::ScriptedReplyServer::Step> steps
        = {{0, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(trickled) + "\r\n\r\n"}};
    // Forty bytes at 0.15 seconds apart take 6 seconds in all, while the longest silence stays far
    // below the request's limit of 10.
    for (int i = 0; i < trickled; ++i)
        steps.push_back({0.15, "x"});
    pf::testing::ScriptedReplyServer server(steps, true);
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration->setTimeoutIntervalForResource(1.0);
    // Checks that a copy of the configuration carries the limit with it.
    EXPECT_EQ(configuration->copy()->timeoutIntervalForResource(), 1.0);
    auto session = URLSession::create(configuration);
    URLRequest request(URL::fromString(server.url("/trickle")));
    request.setTimeoutInterval(10);
    HandlerOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    session->dataTask(request, outcome.dataHandler())->resume();
    ASSERT_TRUE(outcome.wait(10));
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::lock_guard lock(outcome.mutex);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), URLErrorTimedOut);
    // A little under the limit of one second, to allow for small differences between the clock
    // here and the timer that ends the load.
    EXPECT_GE(took, 0.95);
    // Below the 6 seconds of the full reply, so passing means that the load was cut off and did
    // not merely run to its end.
    EXPECT_LT(took, 4.0);
}

TEST(URLSession, AReplyPastTheLengthLimitFails)
{
    // Endless as far as the client can tell: far more than the limit,
    // sent in pieces.
    TestHTTPServer server;
    auto endless = TestHTTPRoute::text(std::string(8 * 1024 * 1024, 'e'));
    // The limit of 102400 bytes is passed during the second of the 64 KiB chunks, long before the
    // 8 MiB are sent.
    endless.chunkSize = 64 * 1024;
    server.route("/endless", endless);
    server.route("/small", TestHTTPRoute::text(std::string(1000, 's')));
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration->setMaximumResponseLength(100 * 1024);
    EXPECT_EQ(configuration->copy()->maximumResponseLength(), 100 * 1024);
    auto session = URLSession::create(configuration);
    // One session serves all four loads, and each small one follows a load that failed, so a
    // refused reply must not spoil the session for the next task.
    for (const bool download : {false, true}) {
        for (const char *path : {"/endless", "/small"}) {
            SCOPED_TRACE(std::string(download ? "download " : "data ") + path);
            const bool small = std::string(path) == "/small";
            HandlerOutcome outcome;
            URLRequest request(URL::fromString(server.url(path)));
            if (download)
                session->downloadTask(request, outcome.downloadHandler())->resume();
            else
                session->dataTask(request, outcome.dataHandler())->resume();
            ASSERT_TRUE(outcome.wait(10));
            std::lock_guard lock(outcome.mutex);
            if (small) {
                EXPECT_FALSE(outcome.error);
                // A download hands out a file and a data task hands out bytes, so the text is
                // taken from wherever the kind of task puts it.
                EXPECT_EQ(download ? outcome.fileText : stringFromData(*outcome.data),
                          std::string(1000, 's'));
                continue;
            }
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), URLErrorDataLengthExceedsMaximum);
            EXPECT_FALSE(outcome.data);
            EXPECT_FALSE(outcome.location);
        }
    }
}

TEST(URLSession, TransfersStartedAfterOthersEndedReuseTheirConnections)
{
    // Each wave starts only once the last one ended, as callers that start
    // the next transfer on hearing of the last do. Its transfers overlap and
    // end one after the other, so that the last to end is alone: the
    // connections of the first wave are all still there for the next.
    Fixture f;
    constexpr int kInFlight = 8;
    for (int i = 0; i < kInFlight; ++i) {
        auto route = TestHTTPRoute::text("ok");
        // The answers come 0.02 to 0.16 seconds after the requests, so the eight transfers overlap
        // and need a connection each.
        route.delaySeconds = 0.02 * (i + 1);
        f.server.route("/small" + std::to_string(i), route);
    }
    for (int wave = 0; wave < 3; ++wave) {
        std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
        for (int i = 0; i < kInFlight; ++i)
            tasks.push_back(f.session->dataTask(f.request("/small" + std::to_string(i))));
        // All tasks of a wave exist before the first one is resumed, which keeps their starts
        // close together.
        for (const auto &task : tasks)
            task->resume();
        // Waits for the whole wave, so that no connection is still busy when the next one begins.
        for (const auto &task : tasks)
            ASSERT_TRUE(f.waitForCompletion(*task));
    }
    // The highest connection number seen on any request stands for how many were opened.
    int connections = 0;
    for (const auto &request : f.server.requests())
        connections = std::max(connections, request.connection);
    EXPECT_EQ(f.server.requests().size(), std::size_t(3 * kInFlight));
    // The 24 requests of three waves have to fit into the eight connections of the first. Opening
    // new ones for the later waves would push the number higher.
    EXPECT_LE(connections, kInFlight);
}

TEST(URLSession, CallbacksHeldUpByACancelOnTheDelegateQueueStillArrive)
{
    TestHTTPServer server;
    server.route("/hello", TestHTTPRoute::text("hello"));
    auto recorder = std::make_shared<Recorder>();
    auto queue = std::make_shared<OperationQueue>();
    queue->setMaxConcurrentOperationCount(1);
    // With the queue held, the delegate's callbacks pile up in it instead of running, which gives
    // the cancel below something to act on.
    queue->setSuspended(true);
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      recorder, queue);
    auto task = session->dataTask(URLRequest(URL::fromString(server.url("/hello"))));
    task->resume();
    // The session waits for the delegate's word on the response.
    ASSERT_TRUE(runMainLoopUntil([&] { return queue->operationCount() > 0; }, 5));
    // Comes before the queue is let go, so the waiting callback is already cancelled when the
    // queue runs again. If it were dropped, the session would get no answer about the response and
    // the task would not complete.
    queue->cancelAllOperations();
    queue->setSuspended(false);
    ASSERT_TRUE(
        runMainLoopUntil([&] { return recorder->completionCount(task->taskIdentifier()) > 0; }, 5));
    EXPECT_EQ(recorder->read(&Recorder::events), (std::vector<std::string> {"data", "complete"}));
    EXPECT_EQ(recorder->read(&Recorder::bodies)[task->taskIdentifier()], "hello");
}
