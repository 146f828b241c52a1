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
// and kept-alive connection last from one turn to the next.
// Turns alternate; medians of 12 turns. Then 200 requests in flight at
// once: all must complete, with the peak memory growth per request in
// flight printed. The server runs in a child process, so its threads and
// buffers do not count. Sends nothing but loopback traffic.

#include "ManagerRequestHeaders.h"

#include <Kestrane/NLHTTPRequestOperationManager.h>

#include <pf/DispatchQueue.h>
#include <pf/testing/ChildLifetime.h>
#include <pf/testing/CurlFloorThread.h>
#include <pf/testing/Mailbox.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// The floor: the same requests with only the hand-offs a request must make.
// Its threads and its connection live across turns, as the manager's network
// thread, workers and kept-alive connection do: both sides come back to
// threads that sat idle through the other sides' turns.
class Floor
{
public:
    explicit Floor(const std::string &url)
        : m_easy(makeEasy(url))
        , m_network(m_easy, [this](CURLcode result, long status, std::string received) {
            finished(result, status, std::move(received));
        })
    {
        m_processor = std::thread([this] {
            while (m_processing.runNext()) { }
        });
    }
    ~Floor()
    {
        m_network.stop();
        m_processing.close();
        m_processor.join();
        curl_easy_cleanup(m_easy);
    }
    Floor(const Floor &) = delete;
    Floor &operator=(const Floor &) = delete;

    double turn()
    {
        m_completed = 0;
        const auto begin = Clock::now();
        // 1: the start goes to the network thread.
        m_network.start();
        while (m_completed < kRequests && m_main.runNext()) { }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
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

    void finished(CURLcode result, long status, std::string received)
    {
        const bool answered = result == CURLE_OK && status == 200;
        // 2: the completion goes to the main thread with the body.
        m_main.post([this, answered, received = std::move(received)]() mutable {
            // 3: the main thread hands the body to processing.
            m_processing.post([this, answered, received = std::move(received)] {
                const bool whole = answered && received.size() == 1024;
                // 4: the result comes back to the main thread.
                m_main.post([this, whole] {
                    if (!whole)
                        std::printf("floor: a request failed or came short\n");
                    if (++m_completed < kRequests)
                        m_network.start();
                });
            });
        });
    }

    CURL *const m_easy;
    pf::testing::Mailbox m_main;
    pf::testing::Mailbox m_processing;
    int m_completed = 0;
    pf::testing::CurlFloorThread m_network;
    std::thread m_processor;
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

    Floor floor(url);
    // One turn of a side: m the manager, f the floor, c the libcurl loop.
    const auto turnOf = [&](char side) {
        return side == 'f' ? floor.turn() : side == 'c' ? curlTurn(url) : managerTurn(url);
    };
    const auto stopServer = [&](int status) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return status;
    };
    // "--only manager|floor|curl": that side alone, for a profiler to watch.
    if (argc == 3 && std::string(argv[1]) == "--only") {
        const std::string side = argv[2];
        std::vector<double> rates;
        for (int turn = 0; turn < kTurns; ++turn)
            rates.push_back(turnOf(side == "floor" ? 'f' : side == "curl" ? 'c' : 'm'));
        std::printf("%s alone: %.0f requests/s\n", side.c_str(), median(rates));
        return stopServer(0);
    }
    // "--turns PATTERN": 24 turns in the order the pattern gives, repeated
    // (m the manager, f the floor, c the libcurl loop), each turn's rate
    // printed: how one side's turns in between change another's speed.
    if (argc == 3 && std::string(argv[1]) == "--turns") {
        const std::string pattern = argv[2];
        if (pattern.empty() || pattern.find_first_not_of("mfc") != std::string::npos) {
            std::printf("a pattern of m, f and c is wanted, not \"%s\"\n", pattern.c_str());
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

    // Warm both sides up once (thread, connection, allocator).
    managerTurn(url);
    curlTurn(url);
    floor.turn();
    std::vector<double> manager;
    std::vector<double> curl;
    std::vector<double> floorRates;
    // The three sides take turns in a rotating order.
    const std::function<void()> sides[]
        = {[&] { manager.push_back(managerTurn(url)); }, [&] { curl.push_back(curlTurn(url)); },
           [&] {
               floorRates.push_back(floor.turn());
           }};
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int side = 0; side < 3; ++side)
            sides[(turn + side) % 3]();
    }
    const double managerRate = median(manager);
    const double curlRate = median(curl);
    const double floorRate = median(floorRates);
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
