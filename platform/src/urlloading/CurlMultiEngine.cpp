#include "CurlMultiEngine.h"

#include "pf/FileDescriptorSource.h"
#include "pf/Log.h"
#include "pf/RunLoopSource.h"

#include <mutex>

namespace pf {

namespace {

// Sources kept for sockets libcurl stopped watching, beyond those in use.
constexpr std::size_t kMaximumSockets = 64;
// Easy handles kept for reuse, at most.
constexpr std::size_t kMaximumIdleHandles = 8;

} // namespace

class CurlTimerSource : public RunLoopSource
{
public:
    explicit CurlTimerSource(CurlMultiEngine *engine) : RunLoopSource(false), m_engine(engine) { }
    void arm(long timeoutMs)
    {
        setDueTime(timeoutMs < 0 ? kNotDue : monotonicNow() + std::int64_t(timeoutMs) * 1000);
    }
    void detach() { m_engine = nullptr; }

protected:
    void perform(unsigned) override
    {
        if (m_engine)
            m_engine->handleTimeout();
    }

private:
    CurlMultiEngine *m_engine;
};

CurlMultiEngine &CurlMultiEngine::forCurrentThread()
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    thread_local std::unique_ptr<CurlMultiEngine> engine(new CurlMultiEngine);
    return *engine;
}

CurlMultiEngine::CurlMultiEngine() : m_multi(curl_multi_init()), m_runLoop(RunLoop::current())
{
    PF_CHECK(m_multi, "URLConnection", "curl_multi_init failed");
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMultiEngine::socketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMultiEngine::timerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer = std::make_shared<CurlTimerSource>(this);
    m_runLoop->addSource(m_timer, kRunLoopCommonModes);
}

CurlMultiEngine::~CurlMultiEngine()
{
    m_timer->detach();
    m_timer->invalidate();
    for (auto &[fd, source] : m_sockets)
        source->invalidate();
    m_sockets.clear();
    for (CURL *easy : m_idleHandles)
        curl_easy_cleanup(easy);
    curl_multi_cleanup(m_multi);
}

bool CurlMultiEngine::add(CURL *easy)
{
    const CURLMcode code = curl_multi_add_handle(m_multi, easy);
    if (code != CURLM_OK) {
        log::error("URLConnection", "curl_multi_add_handle: %s", curl_multi_strerror(code));
        return false;
    }
    return true;
}

void CurlMultiEngine::remove(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
}

CURL *CurlMultiEngine::takeEasyHandle()
{
    if (m_idleHandles.empty())
        return curl_easy_init();
    CURL *easy = m_idleHandles.back();
    m_idleHandles.pop_back();
    return easy;
}

void CurlMultiEngine::keepEasyHandle(CURL *easy)
{
    if (!easy)
        return;
    if (std::this_thread::get_id() != m_thread || m_idleHandles.size() >= kMaximumIdleHandles) {
        curl_easy_cleanup(easy);
        return;
    }
    curl_easy_reset(easy);
    m_idleHandles.push_back(easy);
}

bool CurlMultiEngine::claimReuse(const std::string &endpoint, const std::string &key)
{
    auto [it, inserted] = m_reuseOwners.emplace(endpoint, key);
    return inserted || it->second == key;
}

int CurlMultiEngine::socketCallback(CURL *, curl_socket_t fd, int what, void *enginePointer, void *)
{
    auto *engine = static_cast<CurlMultiEngine *>(enginePointer);
    auto it = engine->m_sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
        // A kept-alive connection is asked for again by the next request:
        // its source stays, unpolled, instead of being made anew.
        if (it != engine->m_sockets.end())
            it->second->setEvents(0);
        engine->forgetDormantSockets();
        return 0;
    }
    unsigned events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        events |= RunLoopSource::Readable;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        events |= RunLoopSource::Writable;
    if (it != engine->m_sockets.end()) {
        it->second->setEvents(events);
        return 0;
    }
    auto source = FileDescriptorSource::create(fd, events,
                                               [engine](FileDescriptorSource &s, unsigned ready) {
                                                   engine->handleSocket(s.descriptor(), ready);
                                               });
    engine->m_runLoop->addSource(source, kRunLoopCommonModes);
    engine->m_sockets.emplace(fd, std::move(source));
    return 0;
}

void CurlMultiEngine::forgetDormantSockets()
{
    if (m_sockets.size() <= kMaximumSockets)
        return;
    std::erase_if(m_sockets, [](auto &entry) {
        if (entry.second->events() != 0)
            return false;
        entry.second->invalidate();
        return true;
    });
}

int CurlMultiEngine::timerCallback(CURLM *, long timeoutMs, void *enginePointer)
{
    static_cast<CurlMultiEngine *>(enginePointer)->m_timer->arm(timeoutMs);
    return 0;
}

void CurlMultiEngine::handleSocket(int fd, unsigned events)
{
    int mask = 0;
    if (events & RunLoopSource::Readable)
        mask |= CURL_CSELECT_IN;
    if (events & RunLoopSource::Writable)
        mask |= CURL_CSELECT_OUT;
    int running = 0;
    curl_multi_socket_action(m_multi, fd, mask, &running);
    drainMessages();
}

void CurlMultiEngine::handleTimeout()
{
    int running = 0;
    curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    drainMessages();
}

void CurlMultiEngine::drainMessages()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        CurlTransfer *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        curl_multi_remove_handle(m_multi, easy);
        if (transfer)
            transfer->transferDidEnd(result);
    }
}

} // namespace pf
