#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FLTURLSession;
class FLTURLSessionTask;
class FLTURLSessionTransfer;

// The transfers of one session: a libcurl multi handle and the one thread
// that drives it on curl_multi_poll(). Other threads hand work over with
// post(), which wakes the thread and never waits for it.
//
// The thread keeps the engine alive; it ends once shutdownWhenIdle() was
// asked and no transfer is left.
class FLTURLSessionEngine : public std::enable_shared_from_this<FLTURLSessionEngine>
{
public:
    // nullptr when libcurl cannot make a multi handle or the thread cannot
    // start.
    static std::shared_ptr<FLTURLSessionEngine> create();
    ~FLTURLSessionEngine();

    // Any thread.
    void start(const std::shared_ptr<FLTURLSessionTask> &task,
               const std::shared_ptr<FLTURLSession> &session);
    void cancel(const std::shared_ptr<FLTURLSessionTask> &task);
    void shutdownWhenIdle();

private:
    using Command = std::function<void()>;
    FLTURLSessionEngine(CURLM *multi);
    // False when the thread has already stopped. Only the engine's own
    // thread needs no wake-up.
    bool post(Command command);
    CURL *takeEasyHandle();
    void keepEasyHandle(CURL *easy);
    void run();
    void runCommands();
    void drainMessages();
    // Ends the transfers silent for longer than their time-out; the
    // milliseconds until the next one would be.
    int endIdleTransfers();
    void endTransfer(CURL *easy, CURLcode result);

    CURLM *const m_multi;
    std::mutex m_mutex;
    std::vector<Command> m_commands;
    bool m_shutdown = false;
    bool m_stopped = false;
    // Engine thread only.
    std::map<const FLTURLSessionTask *, std::unique_ptr<FLTURLSessionTransfer>> m_transfers;
    // Easy handles of ended transfers, reset, for the next ones: making one
    // allocates its buffers afresh.
    std::vector<CURL *> m_idleHandles;
    std::thread::id m_thread;
};
