/*
 * Reads Wi-Fi state from the kernel and turns its notifications into delegate calls. A read goes
 * through request(), which holds m_requestMutex for one whole exchange and hands the replies to a
 * visitor that folds them into a WiFiInterfaceState. Events arrive on two other sockets, watched
 * by run loop sources and guarded by m_eventMutex. Their handlers collect what happened under that
 * lock and deliver it after letting go. Opening the connection also seeds m_lastUp, against which
 * later link messages are compared to find power changes.
 */
#include "Nl80211WiFiProvider.h"

#include "pf/FileDescriptorSource.h"
#include "pf/NetlinkParser.h"
#include "pf/RunLoop.h"

#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace pf {

namespace {

constexpr const char *kErrorDomain = "pf.WiFi";
constexpr int kReceiveTimeoutSeconds = 2;
constexpr std::array<const char *, 3> kEventGroups = {"mlme", "config", "regulatory"};

// Shared by request() and the libnl callbacks below, which receive it as their untyped argument.
// It lives on request()'s stack, so the callbacks may run only inside that call.
struct RequestContext
{
    // Borrowed from request()'s parameter and set before the callbacks are installed; onValid()
    // dereferences it unchecked.
    const std::function<void(Nl80211StateParser::Bytes)> *visit = nullptr;
    // > 0 while replies are due, 0 when done, < 0 the kernel's error.
    int status = 1;
};

// Runs for each data message and leaves status alone, so the receive loop goes on until a finish,
// an ack or an error. The bytes passed on begin at the netlink header. libnl releases the message
// afterwards, so a visitor has to take what it needs before returning.
int onValid(nl_msg *message, void *arg)
{
    auto *context = static_cast<RequestContext *>(arg);
    const nlmsghdr *header = nlmsg_hdr(message);
    (*context->visit)(Nl80211StateParser::Bytes(reinterpret_cast<const std::uint8_t *>(header),
                                                header->nlmsg_len));
    return NL_SKIP;
}

// Ends a dump, whose replies close with a "done" message.
int onFinish(nl_msg *, void *arg)
{
    static_cast<RequestContext *>(arg)->status = 0;
    return NL_SKIP;
}

// Ends a request that is not a dump: nl_send_auto() asks the kernel for an ack, which follows the
// reply.
int onAck(nl_msg *, void *arg)
{
    static_cast<RequestContext *>(arg)->status = 0;
    return NL_STOP;
}

int onError(sockaddr_nl *, nlmsgerr *error, void *arg)
{
    // The kernel sends a negated errno, such as -19 for ENODEV. Anything else becomes -EINVAL,
    // because 0 would read as success and a positive status would keep the loop receiving.
    static_cast<RequestContext *>(arg)->status = error->error < 0 ? error->error : -EINVAL;
    return NL_STOP;
}

Error libnlError(int code, const std::string &what)
{
    return Error(kErrorDomain, code, {{kLocalizedDescriptionKey, what + ": " + nl_geterror(code)}});
}

// The datagram socket carries no traffic; it is only a handle for the ioctl. No value means the
// flags could not be read, for instance because the interface is gone.
std::optional<unsigned> interfaceFlags(const std::string &name)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    ifreq request = {};
    // copy() adds no terminator. Stopping one short of IFNAMSIZ leaves the last zero of the
    // cleared struct in place.
    name.copy(request.ifr_name, IFNAMSIZ - 1);
    const int rc = ioctl(fd, SIOCGIFFLAGS, &request);
    close(fd);
    if (rc != 0)
        return std::nullopt;
    // ifr_flags is a signed short. Without the cast, 0x9003 would sign-extend to 0xFFFF9003 and
    // set flags the kernel never reported; with it the result stays 0x9003.
    return static_cast<unsigned short>(request.ifr_flags);
}

// A radio switched off by a kill switch (soft or hard) is off whatever the
// link's flags say.
bool isRadioBlocked(const std::string &name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path phy = fs::path("/sys/class/net") / name / "phy80211";
    // A missing phy80211 directory sets ec, so the loop body does not run and the radio counts as
    // unblocked.
    for (fs::directory_iterator it(phy, ec), end; !ec && it != end; it.increment(ec)) {
        // rfind() from position 0 is a prefix test: "rfkill3" passes, "device" does not.
        if (it->path().filename().string().rfind("rfkill", 0) != 0)
            continue;
        for (const char *file : {"soft", "hard"}) {
            std::ifstream in(it->path() / file);
            int blocked = 0;
            // A non-zero value in either file is enough. A file that cannot be opened or parsed
            // counts as not blocked.
            if (in >> blocked && blocked != 0)
                return true;
        }
    }
    return false;
}

bool isWirelessLink(const std::string &name)
{
    // Passing ec keeps exists() from throwing; a failed lookup simply reads as false.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::path("/sys/class/net") / name;
    return std::filesystem::exists(base / "phy80211", ec)
        || std::filesystem::exists(base / "wireless", ec);
}

// Turns "0a:1b:2c:3d:4e:5f" into {10, 27, 44, 61, 78, 95}. Fewer than six parsed parts give no
// value, while text after the sixth is ignored. The detour through unsigned is there because %x
// writes a whole unsigned int, which would overrun a byte.
std::optional<std::array<std::uint8_t, 6>> macBytes(const std::string &text)
{
    std::array<unsigned, 6> parts {};
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &parts[0], &parts[1], &parts[2],
                    &parts[3], &parts[4], &parts[5])
        != 6)
        return std::nullopt;
    std::array<std::uint8_t, 6> bytes {};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(parts[i]);
    return bytes;
}

} // namespace

// The constructor is private, so make_shared could not call it. The object has to be owned by a
// shared_ptr, since the event callbacks get at it through weak_from_this().
std::shared_ptr<Nl80211WiFiProvider> Nl80211WiFiProvider::create()
{
    return std::shared_ptr<Nl80211WiFiProvider>(new Nl80211WiFiProvider());
}

// The event side has to be closed here: once this destructor has finished, the base class can no
// longer reach the closeEventConnection() override.
Nl80211WiFiProvider::~Nl80211WiFiProvider()
{
    closeEventSockets();
    dropRequestSocket();
}

// The result of the dump is not reported, so a failure yields an empty list or just the names that
// had arrived by then.
std::vector<std::string> Nl80211WiFiProvider::interfaceNames()
{
    std::vector<std::string> names;
    request(NL80211_CMD_GET_INTERFACE, true, {}, [&](Nl80211StateParser::Bytes message) {
        WiFiInterfaceState state;
        // A P2P device has no network interface and so no name.
        if (Nl80211StateParser::applyInterface(message, state) && !state.name.empty())
            names.push_back(state.name);
    });
    return names;
}

std::optional<WiFiInterfaceState> Nl80211WiFiProvider::readBasics(const std::string &name)
{
    const unsigned index = if_nametoindex(name.c_str());
    if (index == 0)
        return std::nullopt;
    WiFiInterfaceState state;
    const bool found = request(
        NL80211_CMD_GET_INTERFACE, false,
        [index](nl_msg *message) { nla_put_u32(message, NL80211_ATTR_IFINDEX, index); },
        [&](Nl80211StateParser::Bytes message) {
            Nl80211StateParser::applyInterface(message, state);
        });
    // The request goes by index, and the link may have been renamed or replaced since the lookup.
    // Comparing names rejects a reply about another interface, or one that never filled in the
    // name.
    if (!found || state.name != name)
        return std::nullopt;
    return state;
}

// Answers from a single exchange, sparing defaultInterface() the scan, station and survey queries
// of a full read.
std::optional<WiFiInterfaceMode> Nl80211WiFiProvider::readInterfaceMode(const std::string &name)
{
    if (const auto state = readBasics(name))
        return state->interfaceMode;
    return std::nullopt;
}

// Builds the state in steps, each a separate exchange with its own locking, so the fields are not
// one atomic snapshot. Only the first step is required; if a later one fails, its fields keep the
// values they had.
std::optional<WiFiInterfaceState> Nl80211WiFiProvider::readInterface(const std::string &name)
{
    std::optional<WiFiInterfaceState> basics = readBasics(name);
    if (!basics)
        return std::nullopt;
    // An alias into basics, so everything filled in below is part of the value returned.
    WiFiInterfaceState &state = *basics;
    const auto index = static_cast<std::uint32_t>(state.index);
    const auto putIndex = [index](nl_msg *message) {
        nla_put_u32(message, NL80211_ATTR_IFINDEX, index);
    };

    request(NL80211_CMD_GET_SCAN, true, putIndex, [&](Nl80211StateParser::Bytes message) {
        Nl80211StateParser::applyBss(message, state);
    });
    // Looked up only after the scan results have been folded in. Without a BSSID that parses there
    // is no station to ask about, and the query is skipped.
    const auto bssid = state.bssid ? macBytes(*state.bssid) : std::nullopt;
    if (bssid) {
        request(
            NL80211_CMD_GET_STATION, false,
            [&](nl_msg *message) {
                putIndex(message);
                nla_put(message, NL80211_ATTR_MAC, static_cast<int>(bssid->size()), bssid->data());
            },
            [&](Nl80211StateParser::Bytes message) {
                Nl80211StateParser::applyStation(message, state);
            });
    }
    request(NL80211_CMD_GET_SURVEY, true, putIndex, [&](Nl80211StateParser::Bytes message) {
        Nl80211StateParser::applySurvey(message, state);
    });
    // Sent without an interface index, unlike the queries above.
    request(NL80211_CMD_GET_REG, false, {}, [&](Nl80211StateParser::Bytes message) {
        Nl80211StateParser::applyRegulatory(message, state);
    });

    // Unreadable flags count as 0, which makes both results below false.
    const unsigned flags = interfaceFlags(name).value_or(0);
    state.powerOn = (flags & IFF_UP) && !isRadioBlocked(name);
    // With an unblocked radio and a BSSID, flags 0x1043 (up and running) give true for both;
    // 0x1003 (up, not running) gives powerOn but not serviceActive.
    state.serviceActive = state.powerOn && (flags & IFF_RUNNING) && state.bssid.has_value();
    return basics;
}

bool Nl80211WiFiProvider::request(std::uint8_t command, bool dump, const Filler &fill,
                                  const Visitor &visit)
{
    // Held while fill and visit run, and the mutex is not recursive: neither may call back into
    // request(). A false result can still come after visit has seen some replies.
    std::lock_guard lock(m_requestMutex);
    if (!ensureRequestSocket())
        return false;
    nl_msg *message = nlmsg_alloc();
    nl_cb *callbacks = nl_cb_alloc(NL_CB_DEFAULT);
    if (!message || !callbacks) {
        // Either pointer may be null here; both release functions accept that, so whichever
        // allocation succeeded is freed.
        nlmsg_free(message);
        nl_cb_put(callbacks);
        return false;
    }
    // The header must go in before fill runs, because attributes are appended behind it. Port and
    // sequence number are left for nl_send_auto() to complete.
    genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, m_family, 0, dump ? NLM_F_DUMP : 0, command, 0);
    if (fill)
        fill(message);
    RequestContext context;
    context.visit = &visit;
    nl_cb_set(callbacks, NL_CB_VALID, NL_CB_CUSTOM, onValid, &context);
    nl_cb_set(callbacks, NL_CB_FINISH, NL_CB_CUSTOM, onFinish, &context);
    nl_cb_set(callbacks, NL_CB_ACK, NL_CB_CUSTOM, onAck, &context);
    nl_cb_err(callbacks, NL_CB_CUSTOM, onError, &context);

    int rc = nl_send_auto(m_requestSocket, message);
    // One call may deliver only part of the answer. For a dump of two interfaces, onValid() runs
    // twice with status still 1, then onFinish() sets 0 and the loop ends. A receive timeout makes
    // rc negative and ends it too.
    while (rc >= 0 && context.status > 0)
        rc = nl_recvmsgs(m_requestSocket, callbacks);
    nlmsg_free(message);
    nl_cb_put(callbacks);
    // A timed-out or broken exchange may leave replies behind that would
    // confuse the next one: start over with a fresh socket.
    if (rc < 0)
        dropRequestSocket();
    return rc >= 0 && context.status == 0;
}

// Call with m_requestMutex held. The members are set only after every step has succeeded, so a
// failed attempt leaves nothing behind and the next request tries again.
bool Nl80211WiFiProvider::ensureRequestSocket()
{
    if (m_requestSocket)
        return true;
    nl_sock *socket = nl_socket_alloc();
    if (!socket)
        return false;
    if (genl_connect(socket) < 0) {
        nl_socket_free(socket);
        return false;
    }
    const int family = genl_ctrl_resolve(socket, "nl80211");
    if (family < 0) {
        // No cfg80211 in this kernel: a machine without Wi-Fi.
        nl_socket_free(socket);
        return false;
    }
    // Without a limit, a reply that never comes would block the caller for good with
    // m_requestMutex held. The two seconds apply to each receive, not to the exchange as a whole.
    const timeval timeout {kReceiveTimeoutSeconds, 0};
    setsockopt(nl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    m_requestSocket = socket;
    m_family = family;
    return true;
}

// Needs m_requestMutex held, except in the destructor. The family id is forgotten as well, so the
// next request resolves it again.
void Nl80211WiFiProvider::dropRequestSocket()
{
    if (m_requestSocket)
        nl_socket_free(m_requestSocket);
    m_requestSocket = nullptr;
    m_family = -1;
}

// Sets up both sockets or neither: the members are assigned only once the nl80211 socket has
// joined all its groups and the routing socket is bound.
OptError Nl80211WiFiProvider::openEventConnection()
{
    std::lock_guard lock(m_eventMutex);
    nl_sock *socket = nl_socket_alloc();
    if (!socket)
        return Error(kErrorDomain, -NLE_NOMEM, {{kLocalizedDescriptionKey, "Out of memory"}});
    int rc = genl_connect(socket);
    for (const char *group : kEventGroups) {
        if (rc < 0)
            break;
        const int id = genl_ctrl_resolve_grp(socket, "nl80211", group);
        // rc carries the first failure out of the loop, so one group that cannot be joined fails
        // the whole opening.
        rc = id < 0 ? id : nl_socket_add_membership(socket, id);
    }
    if (rc < 0) {
        nl_socket_free(socket);
        return libnlError(rc, "Cannot listen to Wi-Fi events");
    }
    // Multicast events answer no request, so their sequence numbers would fail libnl's check.
    // Non-blocking mode keeps a wakeup with nothing to read from stalling the main run loop.
    nl_socket_disable_seq_check(socket);
    nl_socket_set_nonblocking(socket);

    const int linkSocket
        = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl address = {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (linkSocket < 0
        || bind(linkSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        if (linkSocket >= 0)
            close(linkSocket);
        nl_socket_free(socket);
        return Error::posix(error, "Cannot listen to link changes");
    }
    m_eventSocket = socket;
    m_linkSocket = linkSocket;

    // The provider owns the sources and the sources own these callbacks; a strong reference would
    // form a cycle and keep the provider alive. Locking it in the callback also holds the provider
    // for the length of the handler.
    std::weak_ptr<WiFiProvider> weakSelf = weak_from_this();
    auto onReadable = [weakSelf](bool nl80211) {
        return [weakSelf, nl80211](FileDescriptorSource &, unsigned) {
            const auto self = std::static_pointer_cast<Nl80211WiFiProvider>(weakSelf.lock());
            if (!self)
                return;
            if (nl80211)
                self->readNl80211Events();
            else
                self->readLinkEvents();
        };
    };
    m_eventSource = FileDescriptorSource::create(nl_socket_get_fd(socket), RunLoopSource::Readable,
                                                 onReadable(true));
    // The final true hands the descriptor to the source, which closes it when invalidated. The
    // nl80211 descriptor stays with its nl_sock.
    m_linkSource = FileDescriptorSource::create(linkSocket, RunLoopSource::Readable,
                                                onReadable(false), true);
    RunLoop::main()->addSource(m_eventSource, kRunLoopCommonModes);
    RunLoop::main()->addSource(m_linkSource, kRunLoopCommonModes);
    // Runs after the routing socket is bound, so a flip that follows the seeding is queued rather
    // than missed. It takes m_requestMutex while m_eventMutex is held; taking them in the opposite
    // order elsewhere could deadlock.
    seedPowerStates();
    return std::nullopt;
}

void Nl80211WiFiProvider::closeEventConnection()
{
    closeEventSockets();
}

// Can be called with nothing open, as each step checks its pointer. The sources are invalidated
// before the nl80211 socket is freed, so none is left watching a closed descriptor. m_lastUp is
// emptied so that a later opening does not compare against old states.
void Nl80211WiFiProvider::closeEventSockets()
{
    std::lock_guard lock(m_eventMutex);
    if (m_eventSource)
        m_eventSource->invalidate();
    if (m_linkSource)
        m_linkSource->invalidate(); // closes the routing socket
    m_eventSource.reset();
    m_linkSource.reset();
    if (m_eventSocket)
        nl_socket_free(m_eventSocket);
    m_eventSocket = nullptr;
    m_linkSocket = -1;
    m_lastUp.clear();
}

// Call with m_eventMutex held. Without a seed, the first link message for an interface would only
// record its state, and a change it announced would go unreported.
void Nl80211WiFiProvider::seedPowerStates()
{
    for (const std::string &name : interfaceNames()) {
        const unsigned index = if_nametoindex(name.c_str());
        if (index != 0)
            m_lastUp[static_cast<int>(index)] = interfaceFlags(name).value_or(0) & IFF_UP;
    }
}

void Nl80211WiFiProvider::readNl80211Events()
{
    std::vector<Nl80211StateParser::Event> events;
    int rc = 0;
    {
        std::lock_guard lock(m_eventMutex);
        // The source may still fire once after the connection has been closed.
        if (!m_eventSocket)
            return;
        nl_cb *callbacks = nl_cb_alloc(NL_CB_DEFAULT);
        if (!callbacks)
            return;
        // This callback set is new and separate from the socket's own, so the sequence check
        // switched off at opening has to be switched off here again.
        nl_cb_set(
            callbacks, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, [](nl_msg *, void *) -> int { return NL_OK; },
            nullptr);
        nl_cb_set(
            callbacks, NL_CB_VALID, NL_CB_CUSTOM,
            [](nl_msg *message, void *arg) -> int {
                const nlmsghdr *header = nlmsg_hdr(message);
                auto event = Nl80211StateParser::parseEvent(Nl80211StateParser::Bytes(
                    reinterpret_cast<const std::uint8_t *>(header), header->nlmsg_len));
                if (event)
                    static_cast<std::vector<Nl80211StateParser::Event> *>(arg)->push_back(
                        std::move(*event));
                return NL_OK;
            },
            &events);
        rc = nl_recvmsgs(m_eventSocket, callbacks);
        nl_cb_put(callbacks);
    }
    // Delivered outside the lock: a delegate may well stop monitoring.
    for (const auto &event : events) {
        // The name in the event wins; failing that, the index is looked up. If neither yields one,
        // the event goes out with an empty name.
        std::string name = event.interfaceName.value_or("");
        if (name.empty() && event.interfaceIndex > 0) {
            char buffer[IF_NAMESIZE] = {};
            if (if_indextoname(static_cast<unsigned>(event.interfaceIndex), buffer))
                name = buffer;
        }
        for (WiFiEventType type : event.types)
            deliver(type, name);
    }
    // Runs after the events already parsed have been delivered. Dropped events leave the
    // connection open, NLE_AGAIN only means there was nothing to read, and other errors tear the
    // connection down.
    if (rc == -NLE_NOMEM)
        deliverConnectionInterrupted(); // the kernel dropped events (ENOBUFS)
    else if (rc < 0 && rc != -NLE_AGAIN)
        invalidateEvents();
}

void Nl80211WiFiProvider::readLinkEvents()
{
    std::vector<std::uint8_t> buffer(64 * 1024);
    std::vector<std::pair<std::string, bool>> changes;
    bool lost = false;
    {
        std::lock_guard lock(m_eventMutex);
        if (m_linkSocket < 0)
            return;
        const ssize_t n = recv(m_linkSocket, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            // ENOBUFS means the socket's queue overflowed and messages are gone, which the
            // delegate is told below. Other errors, such as EAGAIN, end the call silently.
            lost = errno == ENOBUFS;
            if (!lost)
                return;
        } else {
            NetlinkParser::forEachMessage(std::span(buffer.data(), static_cast<std::size_t>(n)),
                                          [&](const NetlinkParser::Message &message) {
                                              const auto link = NetlinkParser::parseLink(message);
                                              if (!link || !isWirelessLink(link->name))
                                                  return true;
                                              // Link messages come for many reasons, so only a
                                              // flip of IFF_UP counts. If index 3 is stored as
                                              // true and a message arrives without the flag, false
                                              // is stored and one change queued; a repeat of that
                                              // message adds nothing. An index not seen before is
                                              // only recorded.
                                              const bool up = link->flags & IFF_UP;
                                              auto it = m_lastUp.find(link->index);
                                              if (message.type == RTM_DELLINK) {
                                                  if (it != m_lastUp.end())
                                                      m_lastUp.erase(it);
                                              } else if (it == m_lastUp.end()) {
                                                  m_lastUp[link->index] = up;
                                              } else if (it->second != up) {
                                                  it->second = up;
                                                  changes.emplace_back(link->name, up);
                                              }
                                              return true;
                                          });
        }
    }
    // Only the name is passed on; the delegate has to read the new state itself.
    for (const auto &change : changes)
        deliver(WiFiEventType::PowerDidChange, change.first);
    if (lost)
        deliverConnectionInterrupted();
}

// Must be called without m_eventMutex, which closeEventSockets() takes. Closing comes first, so
// that a delegate which restarts monitoring from the callback does not have its new connection
// closed.
void Nl80211WiFiProvider::invalidateEvents()
{
    closeEventSockets();
    deliverConnectionInvalidated();
}

} // namespace pf
