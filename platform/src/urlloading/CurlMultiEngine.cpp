#include "CurlMultiEngine.h"

#include "../loader/Libcurl.h"
#include "IdleWatch.h"
#include "pf/FileDescriptorSource.h"
#include "pf/Log.h"
#include "pf/RunLoopSource.h"
#include "pf/Strings.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pf {

namespace {

// Events taken from the epoll descriptor per turn of the loop.
constexpr int kEventsPerTurn = 64;
// Easy handles kept for reuse, at most.
constexpr std::size_t kMaximumIdleHandles = 8;
// Connections kept open for reuse, at most. libcurl's own bound, four per
// transfer in the multi handle when one ends, shrinks as transfers end: the
// next ones start only after their callers heard of the last, and would find
// the connections they could have reused closed.
constexpr long kMaximumKeptConnections = 64;

// A header list in three allocations rather than two a line: libcurl only
// reads the nodes and their text, so they need not come from
// curl_slist_append().
struct PackedHeaderList
{
    std::vector<curl_slist> nodes;
    std::string text;
};

// The headers libcurl adds on its own unless the request names them; an
// empty "Name:" line keeps each out.
constexpr const char *kSuppressedDefaults[] = {"Expect", "Content-Type", "Accept"};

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
    void performQueuedTimeout()
    {
        if (!m_engine)
            return;
        m_engine->m_timeoutQueued = false;
        m_engine->handleTimeout();
    }

protected:
    void perform(unsigned) override
    {
        if (m_engine)
            m_engine->handleTimeout();
    }

private:
    CurlMultiEngine *m_engine;
};

void CurlMultiEngine::initializeLibrary()
{
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void CurlMultiEngine::loadLibraryFor(const std::optional<URL> &url)
{
    // Loaded once, the library has nothing left to spare: every request
    // start would otherwise read its host again.
    static std::atomic<bool> s_loaded {false};
    if (s_loaded.load(std::memory_order_acquire))
        return;
    if (url && url->host() && isReservedInvalidHost(*url->host()))
        return;
    initializeLibrary();
    internal::loadLibcurl();
    s_loaded.store(true, std::memory_order_release);
}

bool CurlMultiEngine::isReservedInvalidHost(std::string host)
{
    host = str::asciiLower(host);
    while (!host.empty() && host.back() == '.')
        host.pop_back();
    return host == "invalid" || host.ends_with(".invalid");
}

CurlMultiEngine &CurlMultiEngine::forCurrentThread()
{
    initializeLibrary();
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
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kMaximumKeptConnections);
    m_timer = std::make_shared<CurlTimerSource>(this);
    m_runLoop->addSource(m_timer, kRunLoopCommonModes);
    m_idleWatch = std::make_shared<IdleWatch>();
    m_runLoop->addSource(m_idleWatch, kRunLoopCommonModes);
    // libcurl's sockets are watched through one epoll descriptor, the one
    // the loop polls: a socket that comes, goes or changes its events costs
    // an epoll_ctl(), not a change to the loop's own set of descriptors
    // (which wakes the loop each time).
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    PF_CHECK(epoll >= 0, "URLConnection", "epoll_create1 failed: %s", std::strerror(errno));
    m_epoll = epoll;
    m_sockets = FileDescriptorSource::create(
        epoll, RunLoopSource::Readable,
        [this](FileDescriptorSource &, unsigned) { handleReadySockets(); }, true);
    m_runLoop->addSource(m_sockets, kRunLoopCommonModes);
}

CurlMultiEngine::~CurlMultiEngine()
{
    m_timer->detach();
    m_timer->invalidate();
    m_idleWatch->invalidate();
    // Sockets libcurl closes from here on are closed, not unwatched: the
    // epoll descriptor goes with the source.
    m_epoll = -1;
    m_sockets->invalidate();
    m_idleHandles.clear();
    curl_multi_cleanup(m_multi);
}

bool CurlMultiEngine::add(CurlEasyHandle &handle)
{
    using Option = CurlEasyHandle::Option;
    handle.set(Option::OpenSocketFunction, &CurlMultiEngine::openSocket);
    handle.set(Option::OpenSocketData, this);
    handle.set(Option::CloseSocketFunction, &CurlMultiEngine::closeSocket);
    handle.set(Option::CloseSocketData, this);
    m_adding = true;
    const CURLMcode code = curl_multi_add_handle(m_multi, handle.get());
    m_adding = false;
    if (code != CURLM_OK) {
        log::error("URLConnection", "curl_multi_add_handle: %s", curl_multi_strerror(code));
        // Whatever else libcurl wanted done still gets done.
        if (std::exchange(m_addedWantsDrive, false))
            handleTimeoutSoon();
        return false;
    }
    return true;
}

void CurlMultiEngine::driveAdded()
{
    if (std::exchange(m_addedWantsDrive, false))
        handleTimeout();
}

void CurlMultiEngine::remove(CURL *easy)
{
    curl_multi_remove_handle(m_multi, easy);
}

std::unique_ptr<CurlEasyHandle> CurlMultiEngine::takeEasyHandle()
{
    if (m_idleHandles.empty())
        return CurlEasyHandle::create();
    auto handle = std::move(m_idleHandles.back());
    m_idleHandles.pop_back();
    return handle;
}

void CurlMultiEngine::keepEasyHandle(std::unique_ptr<CurlEasyHandle> handle)
{
    if (!handle || std::this_thread::get_id() != m_thread
        || m_idleHandles.size() >= kMaximumIdleHandles)
        return;
    handle->prepareForReuse();
    m_idleHandles.push_back(std::move(handle));
}

std::shared_ptr<curl_slist> CurlMultiEngine::headerListFor(const HTTPHeaderFields &fields)
{
    // Exactly the same fields, order and spelling: the list is what goes out.
    if (m_headerList
        && std::equal(fields.begin(), fields.end(), m_listedFields.begin(), m_listedFields.end()))
        return m_headerList;
    // A multipart upload's boundary makes every upload's list a new one.
    auto listed = [](const auto &field) {
        return !HTTPHeaderFields::namesEqual(field.first, "Content-Length");
    };
    std::size_t lines = 0;
    std::size_t bytes = 0;
    for (const auto &field : fields) {
        if (listed(field)) {
            ++lines;
            bytes += field.first.size() + 2 + field.second.size() + 1;
        }
    }
    for (const char *name : kSuppressedDefaults) {
        if (!fields.contains(name)) {
            ++lines;
            bytes += std::strlen(name) + 2;
        }
    }
    auto packed = std::make_shared<PackedHeaderList>();
    packed->nodes.resize(lines);
    // Reserved whole, so that the text never moves under the nodes.
    packed->text.reserve(bytes);
    std::size_t line = 0;
    auto add = [&](std::string_view name, std::string_view separator, std::string_view value) {
        const std::size_t start = packed->text.size();
        packed->text.append(name).append(separator).append(value).push_back('\0');
        packed->nodes[line].data = packed->text.data() + start;
        packed->nodes[line].next = line + 1 < lines ? &packed->nodes[line + 1] : nullptr;
        ++line;
    };
    for (const auto &field : fields) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (listed(field))
            add(field.first, field.second.empty() ? ";" : ": ", field.second);
    }
    for (const char *name : kSuppressedDefaults) {
        if (!fields.contains(name))
            add(name, ":", {});
    }
    m_headerList = lines > 0 ? std::shared_ptr<curl_slist>(packed, packed->nodes.data()) : nullptr;
    m_listedFields.assign(fields.begin(), fields.end());
    return m_headerList;
}

bool CurlMultiEngine::claimReuse(const std::string &endpoint, const std::string &key)
{
    auto [it, inserted] = m_reuseOwners.emplace(endpoint, key);
    return inserted || it->second == key;
}

int CurlMultiEngine::socketCallback(CURL *, curl_socket_t fd, int what, void *enginePointer, void *)
{
    auto *engine = static_cast<CurlMultiEngine *>(enginePointer);
    auto it = engine->m_watched.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it == engine->m_watched.end())
            return 0;
        // A kept-alive connection between two transfers: the next one would
        // add it straight back, two epoll_ctl() calls a request for nothing.
        // It leaves the set when libcurl closes it, or when it reports
        // anything while parked.
        if (engine->m_ownSockets.count(fd))
            it->second.parked = true;
        else
            engine->unwatch(fd);
        return 0;
    }
    epoll_event event {};
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT)
        event.events |= EPOLLIN;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT)
        event.events |= EPOLLOUT;
    event.data.fd = fd;
    const int epoll = engine->m_epoll;
    if (it != engine->m_watched.end()) {
        it->second.parked = false;
        if (it->second.events == event.events)
            return 0;
        it->second.events = event.events;
        if (::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) == 0 || errno != ENOENT)
            return 0;
        // Closed and reopened under the same number: a new socket.
    }
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) != 0
        && !(errno == EEXIST && ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event) == 0)) {
        log::error("URLConnection", "epoll_ctl for socket %d: %s", int(fd), std::strerror(errno));
        engine->m_watched.erase(fd);
        return -1;
    }
    engine->m_watched[fd] = Watch {event.events, false};
    return 0;
}

curl_socket_t CurlMultiEngine::openSocket(void *enginePointer, curlsocktype purpose,
                                          curl_sockaddr *address)
{
    auto *engine = static_cast<CurlMultiEngine *>(enginePointer);
    // Not handed to the programs the suite runs (dig, whois).
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    // The number is free, so whatever was watched under it is closed: an
    // entry left behind would keep the new socket out of the set.
    if (engine->m_watched.count(fd))
        engine->unwatch(fd);
    if (purpose == CURLSOCKTYPE_IPCXN)
        engine->m_ownSockets.insert(fd);
    return fd;
}

int CurlMultiEngine::closeSocket(void *enginePointer, curl_socket_t fd)
{
    auto *engine = static_cast<CurlMultiEngine *>(enginePointer);
    // Out of the set while the socket is still open: once closed, a copy of
    // it in another process would keep it there under a number this
    // process may give to another socket.
    if (engine->m_watched.count(fd))
        engine->unwatch(fd);
    engine->m_ownSockets.erase(fd);
    return ::close(fd);
}

void CurlMultiEngine::unwatch(int fd)
{
    if (m_epoll >= 0)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_watched.erase(fd);
}

void CurlMultiEngine::handleReadySockets()
{
    // One socket in the set, the usual case of one connection at a time:
    // the set was ready, so that socket is, for what it is watched for.
    // Asking the set which one would cost a system call a response; a
    // readiness gone meanwhile only makes libcurl's read or write wait.
    if (m_watched.size() == 1) {
        const auto &[fd, watch] = *m_watched.begin();
        handleReadySocket(fd, watch.events);
        drainMessages();
        return;
    }
    epoll_event events[kEventsPerTurn];
    const int count = ::epoll_wait(m_epoll, events, kEventsPerTurn, 0);
    for (int i = 0; i < count; ++i)
        handleReadySocket(events[i].data.fd, events[i].events);
    drainMessages();
}

void CurlMultiEngine::handleReadySocket(int fd, std::uint32_t events)
{
    // A parked connection that becomes readable was closed by the server or
    // sent something unasked for: libcurl sees to that when it next picks
    // the connection; here it would only be reported again and again.
    if (auto it = m_watched.find(fd); it != m_watched.end() && it->second.parked) {
        unwatch(fd);
        return;
    }
    int mask = 0;
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR))
        mask |= CURL_CSELECT_IN;
    if (events & EPOLLOUT)
        mask |= CURL_CSELECT_OUT;
    if (events & EPOLLERR)
        mask |= CURL_CSELECT_ERR;
    int running = 0;
    curl_multi_socket_action(m_multi, fd, mask, &running);
}

int CurlMultiEngine::timerCallback(CURLM *, long timeoutMs, void *enginePointer)
{
    auto *engine = static_cast<CurlMultiEngine *>(enginePointer);
    if (timeoutMs == 0) {
        engine->m_timer->arm(-1);
        if (engine->m_adding)
            engine->m_addedWantsDrive = true;
        else
            engine->handleTimeoutSoon();
        return 0;
    }
    engine->m_timer->arm(timeoutMs);
    return 0;
}

void CurlMultiEngine::handleTimeoutSoon()
{
    if (std::exchange(m_timeoutQueued, true))
        return;
    // Through the timer source, which outlives a call still queued when
    // the engine goes with its thread.
    std::weak_ptr<CurlTimerSource> timer = m_timer;
    m_runLoop->perform(
        [timer] {
            if (auto source = timer.lock())
                source->performQueuedTimeout();
        },
        RunLoop::commonModesOnly());
}

void CurlMultiEngine::handleTimeout()
{
    int running = 0;
    // Queued work also runs in loops nested inside one of libcurl's own
    // callbacks, where libcurl refuses the call: the timer asks again once
    // that callback has had a moment, so the wake-up is not lost.
    if (curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running)
        == CURLM_RECURSIVE_API_CALL) {
        m_timer->arm(kRecursiveCallRetryMs);
        return;
    }
    drainMessages();
}

bool CurlMultiEngine::releaseAfterEndings(std::shared_ptr<void> &keep)
{
    if (m_endingDepth == 0)
        return false;
    m_released.push_back(std::move(keep));
    return true;
}

void CurlMultiEngine::drainMessages()
{
    ++m_endingDepth;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        void *handle = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &handle);
        curl_multi_remove_handle(m_multi, easy);
        CurlTransfer *transfer = handle ? CurlEasyHandle::from(handle)->transfer() : nullptr;
        if (transfer)
            transfer->transferDidEnd(result);
    }
    if (--m_endingDepth > 0)
        return;
    // Let go of here, out of every ended transfer's call stack, without a
    // turn of the loop of its own.
    std::vector<std::shared_ptr<void>> released;
    released.swap(m_released);
}

} // namespace pf
