// What a user waits for when the suite asks its web services: 2,000
// sequential GET requests of a 1 KiB JSON body over one keep-alive
// connection on loopback, through the request-operation manager, next to a
// plain libcurl easy-handle loop doing the same against the same server
// (the same request too: the manager's default header lines go with it).
// Beside them the floor: a small program that makes exactly the hand-offs a
// request needs (start on the network thread, completion to the main
// thread, the processing thread and back to the main thread) with plain
// mutexes, condition variables and curl_multi_wakeup(), so that the gap to
// it is what our own machinery costs. Like the manager's, the floor's threads
// and kept-alive connection last from one turn to the next. And the lower
// bound: the floor plus what every request operation owes besides (its
// announcements to the main thread and the clean-up queue, the JSON parse of
// the body), with the main thread on a GLib main context like the program's.
// Turns alternate; medians of 12 turns. Then 200 requests in flight at
// once: all must complete, with the peak memory growth per request in
// flight printed. The server runs in a child process, so its threads and
// buffers do not count. Sends nothing but loopback traffic.

#include "ManagerRequestHeaders.h"

#include <Kestrane/NLHTTPRequestOperationManager.h>

#include <pf/DispatchQueue.h>
#include <pf/Json.h>
#include <pf/testing/ChildLifetime.h>
#include <pf/testing/CurlFloorThread.h>
#include <pf/testing/Mailbox.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRequests = 2000;
constexpr int kTurns = 12;
constexpr int kInFlight = 200;
constexpr double kGoalFloorRatio = 0.8;
constexpr double kMemoryGoalMiB = 2.0;

using Clock = std::chrono::steady_clock;

std::string oneKiBJson()
{
    std::string body = "{\"padding\":\"";
    body.append(1024 - body.size() - 2, 'x');
    body += "\"}";
    return body;
}

// Runs the server in a child process; returns its port.
int startServer(pid_t &child)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t bench = getpid();
    child = fork();
    if (child == 0) {
        // A bench that is killed takes its server with it.
        pf::testing::endWithParent(bench);
        close(fds[0]);
        pf::testing::TestHTTPServer server;
        server.route("/kb", pf::testing::TestHTTPRoute::text(oneKiBJson(), "application/json"));
        auto slow = pf::testing::TestHTTPRoute::text(oneKiBJson(), "application/json");
        slow.delaySeconds = 0.5;
        server.route("/slow", slow);
        const int port = server.port();
        if (write(fds[1], &port, sizeof port) != sizeof port)
            _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    int port = -1;
    if (read(fds[0], &port, sizeof port) != sizeof port)
        port = -1;
    close(fds[0]);
    return port;
}

// The manager's default header lines, sent by the other sides too.
curl_slist *sameHeaders()
{
    static curl_slist *const headers = appendManagerDefaultHeaders(nullptr);
    return headers;
}

std::size_t writeNothing(char *, std::size_t size, std::size_t count, void *length)
{
    *static_cast<std::size_t *>(length) += size * count;
    return size * count;
}

double curlTurn(const std::string &url)
{
    CURL *easy = curl_easy_init();
    std::size_t received = 0;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, sameHeaders());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeNothing);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
    const auto begin = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        if (curl_easy_perform(easy) != CURLE_OK)
            std::printf("libcurl request failed\n");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    curl_easy_cleanup(easy);
    if (received != std::size_t(kRequests) * 1024)
        std::printf("libcurl received %zu bytes\n", received);
    return kRequests / seconds;
}

// The main thread's run loop in a lower bound whose main thread is a GLib
// main context, as the program's is: one source that stays attached, made
// ready by a post (which wakes the context), running all that was posted.
class GLibMailbox
{
public:
    GLibMailbox() : m_context(g_main_context_new()), m_source(g_source_new(&kFuncs, sizeof(Source)))
    {
        reinterpret_cast<Source *>(m_source)->mailbox = this;
        g_source_attach(m_source, m_context);
    }
    ~GLibMailbox()
    {
        g_source_destroy(m_source);
        g_source_unref(m_source);
        g_main_context_unref(m_context);
    }
    GLibMailbox(const GLibMailbox &) = delete;
    GLibMailbox &operator=(const GLibMailbox &) = delete;

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        g_source_set_ready_time(m_source, 0);
    }
    bool runNext()
    {
        g_main_context_iteration(m_context, TRUE);
        return true;
    }

private:
    struct Source
    {
        GSource base;
        GLibMailbox *mailbox;
    };
    static gboolean dispatch(GSource *source, GSourceFunc, gpointer)
    {
        g_source_set_ready_time(source, -1);
        auto *self = reinterpret_cast<Source *>(source)->mailbox;
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(self->m_mutex);
            work.swap(self->m_work);
        }
        for (auto &piece : work)
            piece();
        return G_SOURCE_CONTINUE;
    }
    static inline GSourceFuncs kFuncs
        = {nullptr, nullptr, &GLibMailbox::dispatch, nullptr, nullptr, nullptr};

    GMainContext *const m_context;
    GSource *const m_source;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

// The floor: the same requests with only the hand-offs a request must make.
// Its threads and its connection live across turns, as the manager's network
// thread, workers and kept-alive connection do: both sides come back to
// threads that sat idle through the other sides' turns.
// With `prescribed`, it is the lower bound of a request operation: it also
// makes the posts an operation owes beside its critical path (the start
// notification, the bytes-read count of each chunk and the finish
// notification go to the main thread, the release of the completion block to
// a clean-up thread) and the processing thread parses the body as JSON, as
// the manager's default serializer must.
template<class MainMailbox>
class Floor
{
public:
    Floor(const std::string &url, bool prescribed)
        : m_easy(makeEasy(url))
        , m_prescribed(prescribed)
        , m_network(
              m_easy,
              [this](CURLcode result, long status, std::string received) {
                  finished(result, status, std::move(received));
              },
              prescribed ? announcements() : pf::testing::CurlFloorThread::Hooks {})
    {
        m_processor = std::thread([this] {
            while (m_processing.runNext()) { }
        });
        m_cleaner = std::thread([this] {
            while (m_cleanUp.runNext()) { }
        });
    }
    ~Floor()
    {
        m_network.stop();
        m_processing.close();
        m_cleanUp.close();
        m_processor.join();
        m_cleaner.join();
        curl_easy_cleanup(m_easy);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    double turn()
    {
        m_completed = 0;
        m_announced = 0;
        m_read = 0;
        const auto begin = Clock::now();
        // 1: the start goes to the network thread.
        m_network.start();
        while (m_completed < kRequests && m_main.runNext()) { }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        // Each request's announcements reach the main thread before its
        // completion does.
        if (m_prescribed && (m_announced != 2 * kRequests || m_read != kRequests * 1024u))
            std::printf("lower bound: %ld of %d announcements, %zu bytes read announced\n",
                        m_announced, 2 * kRequests, m_read);
        return kRequests / seconds;
    }

private:
    static CURL *makeEasy(const std::string &url)
    {
        CURL *easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, sameHeaders());
        return easy;
    }

    pf::testing::CurlFloorThread::Hooks announcements()
    {
        return {[this] { m_main.post([this] { ++m_announced; }); },
                [this](std::size_t length) {
                    m_main.post([this, length] { m_read += length; });
                }};
    }

    void finished(CURLcode result, long status, std::string received)
    {
        const bool answered = result == CURLE_OK && status == 200;
        if (m_prescribed)
            m_main.post([this] { ++m_announced; });
        // 2: the completion goes to the main thread with the body.
        m_main.post([this, answered, received = std::move(received)]() mutable {
            // 3: the main thread hands the body to processing.
            m_processing.post([this, answered, received = std::move(received)] {
                bool whole = answered && received.size() == 1024;
                if (m_prescribed)
                    whole = whole && pf::json::parse(std::string_view(received)).has_value();
                // 4: the result comes back to the main thread.
                m_main.post([this, whole] {
                    if (!whole)
                        std::printf("floor: a request failed or came short\n");
                    if (++m_completed < kRequests)
                        m_network.start();
                });
            });
            if (m_prescribed)
                m_cleanUp.post([] {});
        });
    }

    CURL *const m_easy;
    MainMailbox m_main;
    pf::testing::Mailbox m_processing;
    pf::testing::Mailbox m_cleanUp;
    int m_completed = 0;
    long m_announced = 0;
    std::size_t m_read = 0;
    const bool m_prescribed;
    pf::testing::CurlFloorThread m_network;
    std::thread m_processor;
    std::thread m_cleaner;
};

double managerTurn(const std::string &url)
{
    auto manager = NLHTTPRequestOperationManager::manager();
    int completed = 0;
    int failed = 0;
    std::function<void()> next;
    next = [&] {
        manager->GET(
            url, std::nullopt,
            [&](const auto &, const NLResponseObject &) {
                if (++completed < kRequests)
                    next();
            },
            [&](const auto &, const pf::Error &) {
                ++failed;
                if (++completed < kRequests)
                    next();
            });
    };
    const auto begin = Clock::now();
    next();
    pf::runMainLoopUntil([&] { return completed >= kRequests; }, 120);
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failed)
        std::printf("manager: %d requests failed\n", failed);
    return kRequests / seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    pid_t child = -1;
    const int port = startServer(child);
    if (port <= 0) {
        std::printf("cannot start the test server: SKIPPED\n");
        return 2;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/kb";

    Floor<pf::testing::Mailbox> floor(url, false);
    // The program's main thread runs a GLib main context, and so does the
    // lower bound's (measured here, no slower than a plain mailbox).
    Floor<GLibMailbox> lowerBound(url, true);
    // One turn of a side: m the manager, f the floor, l the lower bound, c
    // the libcurl loop.
    const auto turnOf = [&](char side) {
        switch (side) {
        case 'f':
            return floor.turn();
        case 'l':
            return lowerBound.turn();
        case 'c':
            return curlTurn(url);
        default:
            return managerTurn(url);
        }
    };
    const auto stopServer = [&](int status) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return status;
    };
    // "--only manager|floor|lower|curl": that side alone, for a profiler.
    if (argc == 3 && std::string(argv[1]) == "--only") {
        const std::string side = argv[2];
        const char letter = side == "floor" ? 'f'
            : side == "lower"               ? 'l'
            : side == "curl"                ? 'c'
                                            : 'm';
        std::vector<double> rates;
        for (int turn = 0; turn < kTurns; ++turn)
            rates.push_back(turnOf(letter));
        std::printf("%s alone: %.0f requests/s\n", side.c_str(), median(rates));
        return stopServer(0);
    }
    // "--turns PATTERN": 24 turns in the order the pattern gives, repeated
    // (m the manager, f the floor, l the lower bound, c the libcurl loop),
    // each turn's rate printed: how one side's turns in between change
    // another's speed.
    if (argc == 3 && std::string(argv[1]) == "--turns") {
        const std::string pattern = argv[2];
        if (pattern.empty() || pattern.find_first_not_of("mfcl") != std::string::npos) {
            std::printf("a pattern of m, f, l and c is wanted, not \"%s\"\n", pattern.c_str());
            return stopServer(2);
        }
        std::map<char, std::vector<double>> rates;
        for (std::size_t turn = 0; turn < 2 * kTurns; ++turn) {
            const char side = pattern[turn % pattern.size()];
            const double rate = turnOf(side);
            rates[side].push_back(rate);
            std::printf("%c %.0f\n", side, rate);
        }
        for (const auto &[side, sideRates] : rates)
            std::printf("%c median: %.0f requests/s\n", side, median(sideRates));
        return stopServer(0);
    }

    // Warm every side up once (threads, connections, allocator).
    const std::string sideLetters = "mcfl";
    for (const char side : sideLetters)
        turnOf(side);
    // The sides take turns in a rotating order.
    std::map<char, std::vector<double>> rates;
    for (int turn = 0; turn < kTurns; ++turn) {
        for (std::size_t i = 0; i < sideLetters.size(); ++i) {
            const char side = sideLetters[(turn + i) % sideLetters.size()];
            rates[side].push_back(turnOf(side));
        }
    }
    const double managerRate = median(rates['m']);
    const double curlRate = median(rates['c']);
    const double floorRate = median(rates['f']);
    const double lowerRate = median(rates['l']);
    const double ratio = managerRate / curlRate;
    const double floorRatio = managerRate / floorRate;
    std::printf("sequential GET, 1 KiB, keep-alive, %d requests, median of %d turns\n", kRequests,
                kTurns);
    std::printf("  request-operation manager: %.0f requests/s\n", managerRate);
    std::printf("  libcurl easy loop:         %.0f requests/s\n", curlRate);
    std::printf("  floor (four hand-offs):    %.0f requests/s, %.2f of libcurl\n", floorRate,
                floorRate / curlRate);
    // The floor itself stays under libcurl's loop by the hand-offs alone: it
    // is what the manager is held to.
    std::printf("  ratio to libcurl %.2f\n", ratio);
    std::printf("  ratio to the floor %.2f (goal >= %.2f): %s\n", floorRatio, kGoalFloorRatio,
                floorRatio >= kGoalFloorRatio ? "PASS" : "FAIL");
    // What no request operation can beat: the floor plus the posts every
    // operation owes and the JSON its serializer must parse.
    std::printf("  lower bound (the four hand-offs, the operation's announcements on a GLib main "
                "thread, the JSON parsed): %.0f requests/s, %.3f of the floor; the manager "
                "reaches %.2f of it\n",
                lowerRate, lowerRate / floorRate, managerRate / lowerRate);
    if (floorRatio < kGoalFloorRatio && lowerRate / floorRate < kGoalFloorRatio)
        std::printf("  the lower bound itself is under the goal: no request operation can meet it "
                    "on this machine\n");
    const bool sequentialPass = floorRatio >= kGoalFloorRatio;

    // 200 at once against a route that answers after half a second, so they
    // are all in flight together.
    const std::string slow = "http://127.0.0.1:" + std::to_string(port) + "/slow";
    auto managerAtOnce = NLHTTPRequestOperationManager::manager();
    std::atomic<long> peak {residentKiB()};
    const long before = peak.load();
    std::atomic<bool> sampling {true};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), residentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int succeeded = 0;
    int failedAtOnce = 0;
    for (int i = 0; i < kInFlight; ++i) {
        managerAtOnce->GET(
            slow, std::nullopt, [&](const auto &, const NLResponseObject &) { ++succeeded; },
            [&](const auto &, const pf::Error &) { ++failedAtOnce; });
    }
    pf::runMainLoopUntil([&] { return succeeded + failedAtOnce >= kInFlight; }, 60);
    sampling = false;
    sampler.join();
    const double perRequestMiB = double(peak - before) / 1024.0 / kInFlight;
    std::printf("%d requests in flight at once: %d succeeded, %d failed\n", kInFlight, succeeded,
                failedAtOnce);
    const bool memoryPass = succeeded == kInFlight && perRequestMiB < kMemoryGoalMiB;
    std::printf("  peak memory growth %.1f MiB, %.3f MiB per request (goal < %.1f): %s\n",
                double(peak - before) / 1024.0, perRequestMiB, kMemoryGoalMiB,
                memoryPass ? "PASS" : "FAIL");

    return stopServer(sequentialPass && memoryPass ? 0 : 1);
}
