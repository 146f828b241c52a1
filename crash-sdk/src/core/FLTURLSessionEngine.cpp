/*
 * Runs a session's transfers on one thread with libcurl's multi interface. Other threads touch no
 * transfer: start() and cancel() post commands, which run() executes between rounds of curl work.
 * Each round runs the commands, lets curl proceed, ends finished and idle transfers, and then
 * sleeps until there is something to do. m_mutex guards the command queue, the stop flags and the
 * thread's id, while m_transfers and the idle handles belong to the thread. After
 * shutdownWhenIdle() the loop ends once no command or transfer is left.
 */
#include "FLTURLSessionEngine.h"

#include "FLTURLSessionTransfer.h"
#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"

#include "pf/Log.h"
#include "pf/URLError.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace {

// The longest the thread sleeps in curl_multi_poll(); libcurl's own timers
// and wake-ups end the wait sooner.
constexpr int kPollMilliseconds = 1000;
constexpr std::size_t kMaximumIdleHandles = 8;

} // namespace

std::shared_ptr<FLTURLSessionEngine> FLTURLSessionEngine::create()
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURLM *multi = curl_multi_init();
    if (!multi) {
        pf::log::error("Faultline", "curl_multi_init failed");
        return nullptr;
    }
    std::shared_ptr<FLTURLSessionEngine> engine(new FLTURLSessionEngine(multi));
    try {
        // The thread's own reference keeps the engine alive until run() returns, so the commands
        // can capture a plain `this`.
        std::thread([engine] { engine->run(); }).detach();
    } catch (const std::system_error &error) {
        pf::log::error("Faultline", "Cannot start the session thread: %s", error.what());
        return nullptr;
    }
    return engine;
}

FLTURLSessionEngine::FLTURLSessionEngine(CURLM *multi) : m_multi(multi)
{ }

FLTURLSessionEngine::~FLTURLSessionEngine()
{
    // By now no easy handle is attached to the multi handle: run() stops only with m_transfers
    // empty, and idle handles were never added or have been removed.
    m_transfers.clear();
    for (CURL *easy : m_idleHandles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
}

// Returns false once the loop has stopped. m_stopped is set under this mutex together with the
// check for an empty queue, so a command is either accepted and run or refused, not lost in
// between.
bool FLTURLSessionEngine::post(Command command)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return false;
    m_commands.push_back(std::move(command));
    // The engine's own thread needs no wake-up, since run() looks at the queue again before it
    // sleeps.
    if (std::this_thread::get_id() != m_thread)
        curl_multi_wakeup(m_multi);
    return true;
}

CURL *FLTURLSessionEngine::takeEasyHandle()
{
    if (m_idleHandles.empty())
        return curl_easy_init();
    CURL *easy = m_idleHandles.back();
    m_idleHandles.pop_back();
    return easy;
}

void FLTURLSessionEngine::keepEasyHandle(CURL *easy)
{
    if (!easy)
        return;
    // With 8 handles waiting, a ninth is freed. The others are reset, so that no option of one
    // transfer carries over to the next.
    if (m_idleHandles.size() >= kMaximumIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    m_idleHandles.push_back(easy);
}

void FLTURLSessionEngine::start(const std::shared_ptr<FLTURLSessionTask> &task,
                                const std::shared_ptr<FLTURLSession> &session)
{
    const double resourceTimeout = session->configuration()->timeoutIntervalForResource();
    const bool posted = post([this, task, weakSession = std::weak_ptr<FLTURLSession>(session),
                              resourceTimeout] {
        // A cancel already under way completes the task.
        if (task->m_cancelled.load())
            return;
        auto transfer = std::make_unique<FLTURLSessionTransfer>(task, weakSession, resourceTimeout,
                                                                takeEasyHandle());
        // Preparation comes before the handle joins the multi handle, so on failure it can go
        // straight back to the idle ones.
        if (auto error = transfer->prepare()) {
            keepEasyHandle(transfer->releaseEasyHandle());
            task->finish({nullptr, *error, {}, {}});
            return;
        }
        const CURLMcode code = curl_multi_add_handle(m_multi, transfer->easy());
        if (code != CURLM_OK) {
            pf::log::error("Faultline", "curl_multi_add_handle: %s", curl_multi_strerror(code));
            task->finish({nullptr,
                          pf::makeURLError(pf::URLErrorUnknown, task->originalRequest().url()),
                          {},
                          {}});
            return;
        }
        m_transfers[task.get()] = std::move(transfer);
    });
    if (!posted)
        task->finishElsewhere(
            {nullptr,
             pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()),
             {},
             {}});
}

void FLTURLSessionEngine::cancel(const std::shared_ptr<FLTURLSessionTask> &task)
{
    const bool posted = post([this, task] {
        // Commands run in the order posted, so a start() posted earlier has already run. There may
        // still be no transfer, because start() skips a task already marked as cancelled; the task
        // is finished here in both cases.
        auto it = m_transfers.find(task.get());
        if (it != m_transfers.end()) {
            // Removed from the multi handle first, because the handle is reset next and may then
            // serve another transfer.
            curl_multi_remove_handle(m_multi, it->second->easy());
            keepEasyHandle(it->second->releaseEasyHandle());
            m_transfers.erase(it);
        }
        task->finish({nullptr,
                      pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()),
                      {},
                      {}});
    });
    if (!posted)
        task->finishElsewhere(
            {nullptr,
             pf::makeURLError(pf::URLErrorCancelled, task->originalRequest().url()),
             {},
             {}});
}

void FLTURLSessionEngine::shutdownWhenIdle()
{
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
    if (!m_stopped)
        curl_multi_wakeup(m_multi);
}

void FLTURLSessionEngine::runCommands()
{
    std::vector<Command> commands;
    {
        std::lock_guard lock(m_mutex);
        // Swapped out so that the commands run without the lock. One that posts another would
        // otherwise deadlock; its new command waits for the next round.
        commands.swap(m_commands);
    }
    for (auto &command : commands)
        command();
}

void FLTURLSessionEngine::run()
{
    {
        std::lock_guard lock(m_mutex);
        m_thread = std::this_thread::get_id();
    }
    for (;;) {
        runCommands();
        int running = 0;
        curl_multi_perform(m_multi, &running);
        drainMessages();
        const int wait = endIdleTransfers();
        {
            std::lock_guard lock(m_mutex);
            if (m_shutdown && m_commands.empty() && m_transfers.empty()) {
                m_stopped = true;
                break;
            }
            // A command posted by this thread during the round sent no wake-up, so polling now
            // could leave it waiting for up to a second. One posted by another thread after this
            // check makes the poll return at once.
            if (!m_commands.empty())
                continue;
        }
        curl_multi_poll(m_multi, nullptr, 0, wait, nullptr);
    }
}

// Ends the transfers whose idle deadline has passed and returns how long the loop may sleep, from
// 1 to 1000 ms. With deadlines 300 ms and 2500 ms away the result is 300; with none it is 1000.
int FLTURLSessionEngine::endIdleTransfers()
{
    const auto now = std::chrono::steady_clock::now();
    // Collected first and ended after the loop, because endTransfer() erases from m_transfers,
    // which would invalidate the iterator.
    std::vector<CURL *> idle;
    auto next = now + std::chrono::milliseconds(kPollMilliseconds);
    for (const auto &[task, transfer] : m_transfers) {
        const auto deadline = transfer->idleDeadline();
        if (deadline <= now)
            idle.push_back(transfer->easy());
        else
            next = std::min(next, deadline);
    }
    for (CURL *easy : idle)
        endTransfer(easy, CURLE_OPERATION_TIMEDOUT);
    // Round up, so that the wake-up is never just before the deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return int(std::clamp<long long>(wait, 1, kPollMilliseconds));
}

void FLTURLSessionEngine::drainMessages()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Handle and result are copied out first: the message is no longer valid once
        // endTransfer() removes the handle from the multi handle.
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        endTransfer(easy, result);
    }
}

void FLTURLSessionEngine::endTransfer(CURL *easy, CURLcode result)
{
    FLTURLSessionTransfer *transfer = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
    curl_multi_remove_handle(m_multi, easy);
    // The map is keyed by task, so the transfer is searched for by its address.
    for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
        if (it->second.get() != transfer)
            continue;
        // Taken out of the map before end() runs, so the transfer outlives its entry and is no
        // longer listed while its task is being completed.
        auto ending = std::move(it->second);
        m_transfers.erase(it);
        // The outcome reads the handle (status, final URL) before it goes.
        ending->end(result);
        keepEasyHandle(ending->releaseEasyHandle());
        return;
    }
}
