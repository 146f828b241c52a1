#pragma once

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace pf::testing {

// The network thread of a benchmark's lower bound: one easy handle on a
// multi handle of its own, started by start() from any thread with a plain
// mutex and curl_multi_wakeup(). Each finished transfer goes to `finished`
// on this thread with libcurl's result, the status and the body received.
// The easy handle's write callback is set here; the rest is the caller's.
// Optional hooks run on this thread too: `started` as a transfer is taken
// up, `received` with each chunk's length, for lower bounds that announce
// what a real client announces. The program must link libcurl.
class CurlFloorThread
{
public:
    using Finished = std::function<void(CURLcode result, long status, std::string body)>;
    struct Hooks
    {
        std::function<void()> started;
        std::function<void(std::size_t length)> received;
    };

    CurlFloorThread(CURL *easy, Finished finished, Hooks hooks = {})
        : m_multi(curl_multi_init())
        , m_easy(easy)
        , m_finished(std::move(finished))
        , m_hooks(std::move(hooks))
    {
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlFloorThread::append);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        m_thread = std::thread([this] { run(); });
    }
    ~CurlFloorThread()
    {
        stop();
        curl_multi_cleanup(m_multi);
    }
    CurlFloorThread(const CurlFloorThread &) = delete;
    CurlFloorThread &operator=(const CurlFloorThread &) = delete;

    // Hands the start of the next transfer to the thread.
    void start()
    {
        std::lock_guard lock(m_mutex);
        m_startWanted = true;
        curl_multi_wakeup(m_multi);
    }
    // The same from the thread's own `finished`: no wake-up is needed, the
    // thread looks for it before it waits.
    void startHere()
    {
        std::lock_guard lock(m_mutex);
        m_startWanted = true;
    }
    // Ends the thread; the easy handle may be cleaned up after.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            curl_multi_wakeup(m_multi);
        }
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static constexpr int kPollMilliseconds = 1000;

    static std::size_t append(char *data, std::size_t size, std::size_t count, void *user)
    {
        auto *self = static_cast<CurlFloorThread *>(user);
        self->m_body.append(data, size * count);
        if (self->m_hooks.received)
            self->m_hooks.received(size * count);
        return size * count;
    }

    void run()
    {
        for (;;) {
            bool started = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    break;
                started = std::exchange(m_startWanted, false);
            }
            if (started) {
                m_body.clear();
                curl_multi_add_handle(m_multi, m_easy);
                if (m_hooks.started)
                    m_hooks.started();
            }
            int running = 0;
            curl_multi_perform(m_multi, &running);
            int left = 0;
            while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
                if (message->msg != CURLMSG_DONE)
                    continue;
                const CURLcode result = message->data.result;
                long status = 0;
                curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
                curl_multi_remove_handle(m_multi, m_easy);
                m_finished(result, status, std::move(m_body));
                m_body.clear();
            }
            bool wanted = false;
            {
                std::lock_guard lock(m_mutex);
                wanted = m_startWanted || m_stop;
            }
            if (!wanted)
                curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
        }
    }

    CURLM *const m_multi;
    CURL *const m_easy;
    const Finished m_finished;
    const Hooks m_hooks;
    std::string m_body;
    std::mutex m_mutex;
    bool m_startWanted = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace pf::testing
