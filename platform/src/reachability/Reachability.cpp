#include "pf/Reachability.h"

#include "pf/NetlinkLink.h"
#include "pf/NetlinkMonitor.h"
#include "pf/NetlinkRoute.h"
#include "pf/NetlinkSocket.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <cstring>

namespace pf {

namespace {

const NetlinkLink *findLink(const std::vector<NetlinkLink> &links, int index)
{
    for (const NetlinkLink &link : links) {
        if (link.index == index)
            return &link;
    }
    return nullptr;
}

// A hop carries traffic when its link is up with carrier and the kernel has
// not marked it dead or down.
bool hopIsUsable(const std::vector<NetlinkLink> &links, const NetlinkRoute::Nexthop &hop)
{
    if (hop.flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN))
        return false;
    const NetlinkLink *link = findLink(links, hop.outputIndex);
    return link && link->isRunning();
}

bool isZero(const std::vector<std::uint8_t> &bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace

std::shared_ptr<Reachability> Reachability::createWithAddress(const sockaddr *address,
                                                              socklen_t length)
{
    if (!address)
        return nullptr;
    int family = address->sa_family;
    std::vector<std::uint8_t> bytes;
    if (family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in in {};
        std::memcpy(&in, address, sizeof(in));
        bytes.resize(4);
        std::memcpy(bytes.data(), &in.sin_addr, 4);
    } else if (family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6 {};
        std::memcpy(&in6, address, sizeof(in6));
        bytes.resize(16);
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
    } else {
        return nullptr;
    }
    if (isZero(bytes))
        bytes.clear();
    // Both sockets are opened now, so that they belong to the creator's
    // network namespace whichever thread schedules the object later.
    auto socket = NetlinkSocket::open();
    if (!socket)
        return nullptr;
    std::shared_ptr<Reachability> reachability(
        new Reachability(family, std::move(bytes), std::move(socket)));
    std::weak_ptr<Reachability> weak = reachability;
    reachability->m_monitor = NetlinkMonitor::create([weak](unsigned) {
        if (auto self = weak.lock())
            self->linksOrRoutesChanged();
    });
    if (!reachability->m_monitor)
        return nullptr;
    return reachability;
}

std::shared_ptr<Reachability> Reachability::createWithName(const std::string &name)
{
    sockaddr_in in {};
    in.sin_family = AF_INET;
    sockaddr_in6 in6 {};
    in6.sin6_family = AF_INET6;
    if (name == "localhost" || name == "localhost.") {
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET6, name.c_str(), &in6.sin6_addr) == 1) {
        return createWithAddress(reinterpret_cast<const sockaddr *>(&in6), sizeof(in6));
    } else {
        // A name that is no address stands for the network at large, and
        // the zero address says exactly that.
        inet_pton(AF_INET, name.c_str(), &in.sin_addr);
    }
    return createWithAddress(reinterpret_cast<const sockaddr *>(&in), sizeof(in));
}

Reachability::Reachability(int family, std::vector<std::uint8_t> address,
                           std::unique_ptr<NetlinkSocket> socket)
    : m_family(family), m_address(std::move(address)), m_socket(std::move(socket))
{ }

Reachability::~Reachability() = default;

std::optional<std::uint32_t> Reachability::flags(OptError *error)
{
    const auto links = m_socket->links(error);
    if (!links)
        return std::nullopt;
    if (m_address.empty()) {
        // The zero address of either family stands for the network in
        // general, which a default route of either family leads to: an
        // IPv6-only host, or one whose IPv4 lease ran out, is online.
        std::uint32_t result = 0;
        for (const int family : {AF_INET, AF_INET6}) {
            OptError routesError;
            const auto routes = m_socket->routes(family, RT_TABLE_MAIN, &routesError);
            if (routes) {
                result |= flagsForNetwork(family, *links, *routes);
            } else if (family == m_family) {
                // A kernel without the other family has none of its routes.
                if (error)
                    *error = routesError;
                return std::nullopt;
            }
        }
        return result;
    }
    OptError lookupError;
    const auto route = m_socket->routeTo(m_family, m_address, &lookupError);
    // No route is an answer (not reachable); other failures are not.
    if (!route && lookupError && lookupError->code() != ENETUNREACH
        && lookupError->code() != EHOSTUNREACH && lookupError->code() != EACCES
        && lookupError->code() != EINVAL) {
        if (error)
            *error = lookupError;
        return std::nullopt;
    }
    return flagsForRoute(*links, route ? &*route : nullptr);
}

std::uint32_t Reachability::flagsForNetwork(int family, const std::vector<NetlinkLink> &links,
                                            const std::vector<NetlinkRoute> &routes)
{
    for (const NetlinkRoute &route : routes) {
        if (route.family != family || route.table != RT_TABLE_MAIN || !route.isDefault())
            continue;
        for (const NetlinkRoute::Nexthop &hop : route.nexthops) {
            if (hopIsUsable(links, hop))
                return Reachable;
        }
    }
    return 0;
}

std::uint32_t Reachability::flagsForRoute(const std::vector<NetlinkLink> &links,
                                          const NetlinkRoute *route)
{
    if (!route)
        return 0;
    switch (route->type) {
    case RTN_LOCAL:
        return Reachable | IsLocalAddress | IsDirect;
    case RTN_UNICAST:
    case RTN_BROADCAST:
    case RTN_MULTICAST:
        for (const NetlinkRoute::Nexthop &hop : route->nexthops) {
            if (hopIsUsable(links, hop))
                return hop.gateway.empty() ? Reachable | IsDirect : std::uint32_t(Reachable);
        }
        return 0;
    default:
        // Unreachable, blackhole, prohibit and the like.
        return 0;
    }
}

void Reachability::setCallback(Callback callback)
{
    std::lock_guard lock(m_mutex);
    m_callback = std::move(callback);
}

bool Reachability::scheduleWithRunLoop(const std::shared_ptr<RunLoop> &runLoop,
                                       const RunLoopMode &mode)
{
    if (!runLoop)
        return false;
    std::lock_guard lock(m_mutex);
    if (m_runLoop && m_runLoop != runLoop) {
        for (const RunLoopMode &old : m_modes)
            m_monitor->unschedule(m_runLoop, old);
        m_modes.clear();
    }
    // Changes are measured from the state when watching starts; notices
    // that queued up before then find the flags unchanged.
    if (m_modes.empty())
        m_lastFlags = flags();
    m_runLoop = runLoop;
    if (std::find(m_modes.begin(), m_modes.end(), mode) == m_modes.end())
        m_modes.push_back(mode);
    m_monitor->schedule(runLoop, mode);
    return true;
}

bool Reachability::unscheduleFromRunLoop(const std::shared_ptr<RunLoop> &runLoop,
                                         const RunLoopMode &mode)
{
    std::lock_guard lock(m_mutex);
    if (runLoop != m_runLoop)
        return false;
    const auto found = std::find(m_modes.begin(), m_modes.end(), mode);
    if (found == m_modes.end())
        return false;
    m_modes.erase(found);
    m_monitor->unschedule(runLoop, mode);
    if (m_modes.empty())
        m_runLoop.reset();
    return true;
}

void Reachability::linksOrRoutesChanged()
{
    const auto now = flags();
    if (!now)
        return;
    Callback callback;
    {
        std::lock_guard lock(m_mutex);
        if (m_modes.empty() || m_lastFlags == now)
            return;
        m_lastFlags = now;
        callback = m_callback;
    }
    if (callback)
        callback(*now);
}

} // namespace pf
