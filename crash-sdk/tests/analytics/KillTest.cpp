// A run killed at any moment loses nothing it wrote: the next start sends
// every event whose line reached the log, and no cut gzip or wrong length
// column ever reaches the peer. The writer runs in a child process (this
// program again, selected by an environment marker) that reports on a
// pipe how many events are on disk; the parent kills it at seeded random
// times: between events, inside compression or packaging, in the middle
// of an upload's body.

#include "KitLines.h"
#include "TallyRig.h"

#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYSeams.h"
#include "Tally/TLYWriteEventOperation.h"

#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace tally_fixtures;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

constexpr const char *kChildMarker = "TALLY_KILL_CHILD_ROOT";
constexpr const char *kChildURL = "TALLY_KILL_CHILD_URL";
constexpr const char *kPath = "/spi/v2/events";
constexpr int kBatches = 40;
constexpr int kBatchSize = 25;

struct Child
{
    pid_t pid = -1;
    int output = -1;
};

Child spawnChild(const char *test, const std::string &root, const std::string &url)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string marker = std::string(kChildMarker) + "=" + root;
    const std::string target = std::string(kChildURL) + "=" + url;
    std::vector<char *> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char *>(marker.c_str()));
    environment.push_back(const_cast<char *>(target.c_str()));
    environment.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=TallyKilledChild.") + test;
    char self[] = "/proc/self/exe";
    char *argv[] = {self, filter.data(), nullptr};
    Child child;
    if (posix_spawn(&child.pid, self, &actions, nullptr, argv, environment.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    child.output = pipeFds[0];
    return child;
}

// Reads "written N" lines until the deadline; the last N seen.
int readConfirmed(int fd, std::chrono::milliseconds budget, int confirmed)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::string buffer;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return confirmed;
        pollfd entry {fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return confirmed;
        char chunk[256];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return confirmed;
        buffer.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.rfind("written ", 0) == 0)
                confirmed = std::atoi(line.c_str() + 8);
        }
    }
}

// Waits, at most `budget`, for a file whose name ends in `suffix` to be
// made or moved into `directory`.
bool waitForFileEndingIn(int inotify, const std::string &suffix, std::chrono::milliseconds budget)
{
    const auto deadline = std::chrono::steady_clock::now() + budget;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry {inotify, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return false;
        const ssize_t got = ::read(inotify, buffer, sizeof buffer);
        for (ssize_t offset = 0; got > 0 && offset < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            const std::string name = event->len ? event->name : "";
            if (name.size() >= suffix.size()
                && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::string describeDirectory(const std::string &directory)
{
    std::string text;
    for (const std::string &path : TLYFileUtils::allFilesInDirectory(directory))
        text += path.substr(directory.size() + 1) + " ("
            + std::to_string(TLYFileUtils::fileSizeAtURL(path)) + ") ";
    return text.empty() ? "nothing" : text;
}

} // namespace

// The child that takes up what an earlier run left, until it is killed.
TEST(TallyKilledChild, resumes)
{
    const char *root = std::getenv(kChildMarker);
    if (!root)
        GTEST_SKIP() << "runs only as the killed child";
    TallyRig rig(std::string {root});
    rig.start(
        settingsFrom(R"({"analytics":{"url":")" + std::string(std::getenv(kChildURL)) + R"("}})"));
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

// The child: events in batches; after each, a barrier on the queue and a
// report of how many are on disk.
TEST(TallyKilledChild, writes)
{
    const char *root = std::getenv(kChildMarker);
    if (!root)
        GTEST_SKIP() << "runs only as the killed child";
    TallyRig rig(std::string {root});
    rig.start(settingsFrom(R"({"analytics":{"max_byte_size_per_file":2000,"url":")"
                           + std::string(std::getenv(kChildURL)) + R"("}})"));
    int written = 0;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int i = 0; i < kBatchSize; ++i)
            rig.controller->logEvent(std::make_shared<TLYCustomEvent>(
                "n" + std::to_string(written + i), pf::Dictionary {{"pad", std::string(40, 'p')}}));
        written += kBatchSize;
        ASSERT_TRUE(rig.idle());
        std::printf("written %d\n", written);
        std::fflush(stdout);
    }
    // Wait to be killed.
    std::this_thread::sleep_for(std::chrono::seconds(30));
}

TEST(TallyKilled, NextStartSendsEveryWrittenEvent)
{
    std::mt19937 random(20261212);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fixtures::TemporaryDirectory root;
        TestHTTPServer server;
        TestHTTPRoute slow = TestHTTPRoute::text("");
        // Slow answers keep bodies in flight when the kill comes.
        slow.delaySeconds = 0.02;
        server.route(kPath, slow);
        const Child child = spawnChild("writes", root.path(), server.url(kPath));
        ASSERT_GT(child.pid, 0);
        // Once the child is writing, kill it after a random moment.
        int confirmed = 0;
        const auto startDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (confirmed == 0 && std::chrono::steady_clock::now() < startDeadline)
            confirmed = readConfirmed(child.output, std::chrono::milliseconds(100), confirmed);
        ASSERT_GT(confirmed, 0) << "the child never wrote";
        confirmed = readConfirmed(
            child.output, std::chrono::milliseconds(std::uniform_int_distribution(0, 400)(random)),
            confirmed);
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
        ::close(child.output);

        // The next start takes everything up and sends it: every file the
        // killed run left goes, and no package or gzip file stays.
        const auto left = TLYFileUtils::allFilesInDirectory(root.path() + "/events");
        KitLines progress(KitLines::Progress::On);
        TallyRig next(root.path());
        next.start(settingsFrom(R"({"analytics":{"url":")" + server.url(kPath) + R"("}})"));
        auto settled = [&] {
            for (const std::string &path : left)
                if (pf::files::exists(path))
                    return false;
            return next.files("multipartmime").empty() && next.files("gz").empty();
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!settled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(settled()) << "left: " << describeDirectory(root.path() + "/events")
                               << "; requests: " << server.requests().size() << "\n"
                               << progress.text();
        ASSERT_TRUE(next.idle());

        std::set<int> arrived;
        for (const auto &request : server.requests()) {
            const std::string body(request.body.begin(), request.body.end());
            const std::string log = gunzipBytes(gzipOfPackage(body));
            ASSERT_NE(log, "<cut gzip>");
            bool wellFormed = false;
            for (const LogLine &line : parseLog(log, &wellFormed))
                if (line.name == "custom")
                    arrived.insert(std::stoi(line.json["custom_type"].toString().substr(1)));
            EXPECT_TRUE(wellFormed) << log;
        }
        // Events still in this run's open log count as kept, not lost.
        for (const auto &path : next.files("log"))
            for (const LogLine &line : parseLog(readFile(path)))
                if (line.name == "custom")
                    arrived.insert(std::stoi(line.json["custom_type"].toString().substr(1)));
        for (int n = 0; n < confirmed; ++n)
            EXPECT_TRUE(arrived.count(n)) << "event " << n << " of " << confirmed;
    }
}

// Killed while the large log an earlier run left is being compressed, or
// while its gzip is being packaged: the half-made file never reaches the
// peer, and the next start sends every event of the log.
TEST(TallyKilled, InsideCompressionOrPackagingNothingCutIsSent)
{
    constexpr int kEvents = 60000;
    const struct
    {
        const char *step;
        const char *partialSuffix;
    } rows[] = {{"compression", ".gz-partial"}, {"packaging", ".multipartmime-partial"}};
    std::mt19937 random(20261213);
    // A loaded machine may let the step end before the signal lands: such
    // a round still checks the next start, and another round is run.
    constexpr int kAttempts = 5;
    for (const auto &row : rows) {
        bool killedInside = false;
        for (int attempt = 0; attempt < kAttempts && !killedInside; ++attempt) {
            SCOPED_TRACE(std::string(row.step) + ", attempt " + std::to_string(attempt));
            fixtures::TemporaryDirectory root;
            const std::string events = root.path() + "/events";
            ASSERT_FALSE(pf::files::createDirectory(events));
            // Random text keeps the gzip large, so that packaging takes a while.
            std::string log;
            static constexpr char kHex[] = "0123456789abcdef";
            for (int n = 0; n < kEvents; ++n) {
                std::string pad(100, ' ');
                for (char &c : pad)
                    c = kHex[random() % 16];
                const auto line = TLYWriteEventOperation::generateFormattedLogLineWithEvent(
                    TLYCustomEvent("n" + std::to_string(n), pf::Dictionary {{"pad", pad}}));
                ASSERT_TRUE(line);
                log += *line + "\n";
            }
            ASSERT_FALSE(pf::files::writeFileAtomically(events + "/" + TLYNewUUID() + ".log", log));

            TestHTTPServer server;
            const int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(inotify, 0);
            ASSERT_GE(::inotify_add_watch(inotify, events.c_str(), IN_CREATE | IN_MOVED_TO), 0);
            const Child child = spawnChild("resumes", root.path(), server.url(kPath));
            ASSERT_GT(child.pid, 0);
            const bool seen
                = waitForFileEndingIn(inotify, row.partialSuffix, std::chrono::seconds(20));
            ::kill(child.pid, SIGKILL);
            int status = 0;
            ::waitpid(child.pid, &status, 0);
            ::close(child.output);
            ::close(inotify);
            ASSERT_TRUE(seen) << "the child never began the step";
            EXPECT_TRUE(server.requests().empty());
            for (const std::string &path : TLYFileUtils::allFilesInDirectory(events))
                killedInside |= path.find(row.partialSuffix) != std::string::npos;

            TallyRig next(root.path());
            next.start(settingsFrom(R"({"analytics":{"url":")" + server.url(kPath) + R"("}})"));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            auto sent = [&] {
                return next.files("multipartmime").empty() && next.files("gz").empty()
                    && !server.requests().empty();
            };
            while (!sent() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(sent());
            ASSERT_TRUE(next.idle());
            for (const std::string &path : TLYFileUtils::allFilesInDirectory(events))
                EXPECT_EQ(path.find("-partial"), std::string::npos) << path;

            std::vector<bool> arrived(kEvents, false);
            for (const auto &request : server.requests()) {
                const std::string log = gunzipBytes(
                    gzipOfPackage(std::string(request.body.begin(), request.body.end())));
                ASSERT_NE(log, "<cut gzip>");
                bool wellFormed = false;
                for (const LogLine &line : parseLog(log, &wellFormed))
                    if (line.name == "custom")
                        arrived.at(std::stoul(line.json["custom_type"].toString().substr(1)))
                            = true;
                EXPECT_TRUE(wellFormed);
            }
            EXPECT_EQ(std::count(arrived.begin(), arrived.end(), false), 0);
        }
        EXPECT_TRUE(killedInside) << row.step << " always ended before the signal";
    }
}
