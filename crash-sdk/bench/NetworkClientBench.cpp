// Sends 1,000 small POSTs, one after the other, over one keep-alive loopback
// connection: through TRLNetworkClient (its session's thread and the response
// checks included) and through a plain libcurl easy handle, to the same peer
// in the same run, in alternating turns. Beside them the floor: a small
// program that makes exactly the hand-offs such a request needs (the start
// goes to the session's network thread, the completion to the thread of the
// session's delegate queue, where the handler starts the next request) with
// plain mutexes, condition variables and curl_multi_wakeup(), so that the
// gap to it is what our own machinery costs; and a second floor for a client
// whose idle delegate queue lets the handler run on the network thread, where
// only the first start is handed over. Prints the rates (median of the turns)
// and their ratios; the goal is a ratio to libcurl of at least 0.8.

#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLNetworkClient.h"

#include "pf/testing/CurlFloorThread.h"
#include "pf/testing/Mailbox.h"
#include "pf/testing/TestHTTPServer.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kRequests = 1000;
constexpr int kTurns = 21;
constexpr double kGoalRatio = 0.8;
constexpr double kRequestTimeout = 10.0;
const std::string kBody = "event=App%20Start&language=en";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::size_t discard(char *, std::size_t size, std::size_t count, void *)
{
    return size * count;
}

// The benchmark's POST on a libcurl easy handle, the same request as the
// client's (libcurl's own "Accept: */*" left out, as the client sends
// none); returns its header list, to be freed once the handle is done with.
curl_slist *setUpPost(CURL *easy, const std::string &url)
{
    curl_slist *headers
        = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Accept:");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(kBody.size()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(kRequestTimeout * 1000));
    return headers;
}

// Requests per second; 0 when a request failed.
double plainCurlTurn(const std::string &url)
{
    CURL *easy = curl_easy_init();
    curl_slist *headers = setUpPost(easy, url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    bool ok = true;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests && ok; ++i) {
        long status = 0;
        ok = curl_easy_perform(easy) == CURLE_OK
            && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK
            && status == 200;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return ok ? kRequests / seconds : 0;
}

// The floor: the same POSTs with only the hand-offs they need. Requests per
// second; 0 when a request failed.
double floorTurn(const std::string &url)
{
    CURL *easy = curl_easy_init();
    curl_slist *headers = setUpPost(easy, url);

    pf::testing::Mailbox delegateQueue;
    bool ok = true;
    int sent = 0;
    std::function<void()> next;
    pf::testing::CurlFloorThread network(
        easy, [&](CURLcode result, long status, std::string received) {
            const bool done = result == CURLE_OK && status == 200;
            // 2: the completion goes to the delegate queue's thread, with
            // the body; the handler there starts the next request.
            delegateQueue.post([&, done, received = std::move(received)] {
                if (!done || received.empty())
                    ok = false;
                if (ok && ++sent < kRequests)
                    next();
                else
                    delegateQueue.close();
            });
        });
    // 1: the start goes to the network thread.
    next = [&] {
        network.start();
    };
    const auto started = std::chrono::steady_clock::now();
    next();
    while (delegateQueue.runNext()) { }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    network.stop();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return ok && sent == kRequests ? kRequests / seconds : 0;
}

// The floor of a client that, like ours with an idle delegate queue, runs
// the handler on the network thread: the start of the first request is the
// only hand-off, every later one starts from the handler. Requests per
// second; 0 when a request failed.
double inlineFloorTurn(const std::string &url)
{
    CURL *easy = curl_easy_init();
    curl_slist *headers = setUpPost(easy, url);

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = true;
    int sent = 0;
    pf::testing::CurlFloorThread *starter = nullptr;
    pf::testing::CurlFloorThread network(
        easy, [&](CURLcode result, long status, std::string received) {
            if (result == CURLE_OK && status == 200 && !received.empty() && ++sent < kRequests) {
                starter->startHere();
                return;
            }
            std::lock_guard lock(mutex);
            ok = result == CURLE_OK && status == 200 && !received.empty();
            finished = true;
            done.notify_one();
        });
    starter = &network;
    const auto started = std::chrono::steady_clock::now();
    network.start();
    {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::duration<double>(kRequestTimeout * 10),
                           [&] { return finished; }))
            ok = false;
    }
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    network.stop();
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return ok && sent == kRequests ? kRequests / seconds : 0;
}

// Each POST starts from the handler of the one before, as the SDK's own
// follow-up requests do; the turn waits for the last.
double clientTurn(const std::string &url)
{
    auto client = TRLNetworkClient::create(
        FLTURLSessionConfiguration::defaultSessionConfiguration(), nullptr, std::nullopt);
    pf::URLRequest request(pf::URL::fromString(url));
    request.setHTTPMethod("POST");
    request.setTimeoutInterval(kRequestTimeout);
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(pf::dataFromString(kBody));

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = true;
    int sent = 0;
    std::function<void()> next;
    TRLNetworkClient::DataCompletion handler
        = [&](const std::optional<pf::Data> &, const std::shared_ptr<const pf::URLResponse> &,
              const pf::OptError &error) {
              if (!error && ++sent < kRequests) {
                  next();
                  return;
              }
              std::lock_guard lock(mutex);
              ok = !error;
              finished = true;
              done.notify_one();
          };
    next = [&] {
        client->startDataTask(request, 0, handler);
    };
    const auto started = std::chrono::steady_clock::now();
    next();
    std::unique_lock lock(mutex);
    if (!done.wait_for(lock, std::chrono::duration<double>(kRequestTimeout * 10),
                       [&] { return finished; }))
        ok = false;
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return ok && sent == kRequests ? kRequests / seconds : 0;
}

} // namespace

int main(int argc, char **argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    pf::testing::TestHTTPServer server;
    server.route("/spi/v2/events", pf::testing::TestHTTPRoute::text("{}", "application/json"));
    const std::string url = server.url("/spi/v2/events");

    // "--only client|floor|curl": that side alone, for a profiler to watch.
    if (argc == 3 && std::string(argv[1]) == "--only") {
        const std::string side = argv[2];
        std::vector<double> rates;
        for (int turn = 0; turn < kTurns; ++turn) {
            rates.push_back(side == "curl"         ? plainCurlTurn(url)
                                : side == "floor"  ? floorTurn(url)
                                : side == "inline" ? inlineFloorTurn(url)
                                                   : clientTurn(url));
        }
        std::printf("%s alone: %.0f requests/s\n", side.c_str(), median(rates));
        return 0;
    }

    std::vector<double> clientRates;
    std::vector<double> floorRates;
    std::vector<double> curlRates;
    std::vector<double> inlineRates;
    // The four sides take turns in a rotating order.
    const std::function<void()> sides[] = {[&] { clientRates.push_back(clientTurn(url)); },
                                           [&] { curlRates.push_back(plainCurlTurn(url)); },
                                           [&] { floorRates.push_back(floorTurn(url)); },
                                           [&] {
                                               inlineRates.push_back(inlineFloorTurn(url));
                                           }};
    for (int turn = 0; turn < kTurns; ++turn) {
        for (int side = 0; side < 4; ++side)
            sides[(turn + side) % 4]();
    }
    for (const auto *rates : {&clientRates, &floorRates, &curlRates, &inlineRates}) {
        if (std::find(rates->begin(), rates->end(), 0.0) != rates->end()) {
            std::printf("a request failed: SKIPPED\n");
            return 2;
        }
    }
    // One connection per turn and side: keep-alive held.
    const int connections = server.connectionCount();
    const double client = median(clientRates);
    const double floor = median(floorRates);
    const double inlineFloor = median(inlineRates);
    const double curl = median(curlRates);
    const double ratio = client / curl;
    std::printf("%d small POSTs over one keep-alive loopback connection (median of %d turns, "
                "%d connections in all):\n",
                kRequests, kTurns, connections);
    std::printf("  TRLNetworkClient:         %8.0f requests/s\n", client);
    std::printf("  libcurl easy-handle loop: %8.0f requests/s\n", curl);
    std::printf("  floor (two hand-offs):    %8.0f requests/s, %.2f of libcurl\n", floor,
                floor / curl);
    std::printf("  floor (handler on the network thread): %8.0f requests/s, %.2f of libcurl\n",
                inlineFloor, inlineFloor / curl);
    std::printf("  ratio to the floors %.2f, %.2f\n", client / floor, client / inlineFloor);
    std::printf("  ratio to libcurl %.2f\n", ratio);
    const bool pass = ratio >= kGoalRatio;
    std::printf("  goal: ratio to libcurl at least %.1f: %s\n", kGoalRatio, pass ? "PASS" : "FAIL");
    // The client runs the handler on the network thread while its delegate
    // queue is idle, as here: the cheaper floor is the one that bounds it.
    const double bound = std::max(floor, inlineFloor) / curl;
    if (!pass && bound < kGoalRatio)
        std::printf(
            "  the floor the client can reach is itself at %.2f of libcurl: on this machine "
            "no client whose transfer runs on a network thread of its own meets the "
            "goal\n",
            bound);
    else if (!pass)
        std::printf(
            "  the floor is at %.2f of libcurl, above the goal: the gap is the client's own "
            "work per request (run loop, session and task objects, allocation)\n",
            bound);
    const bool oneConnection = connections == 4 * kTurns;
    std::printf("  goal: one connection per turn: %s\n", oneConnection ? "PASS" : "FAIL");
    return pass && oneConnection ? 0 : 1;
}
