#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/RunLoop.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {

class NetlinkMonitor;
class NetlinkSocket;
struct NetlinkLink;
struct NetlinkRoute;

// Whether a target (an address, a host name, or the network at large) can
// be reached with the machine's current links and routes, as a set of
// platform reachability flag bits. The flags come from the kernel's routing
// table, never from traffic: judging reachability sends nothing.
//
// - The zero address (0.0.0.0 or ::) stands for the network at large: it is
//   reachable when a default route of its family leads out of a link that
//   is up and has carrier.
// - Any other address is reachable when the kernel has a usable route to
//   it; one of the machine's own addresses is also local and direct, one on
//   a directly attached network direct.
// - A host name that is an address, or "localhost", is judged as that
//   address; any other name as the network at large (no name is resolved:
//   that would be traffic).
//
// Scheduled on a run loop, it re-evaluates on every rtnetlink change of
// links, addresses or routes and calls back with the new flags whenever they
// differ from those it last saw, even when the change does not alter whether
// the target is reachable.
//
// The object reads the network namespace of the thread that created it.
class PF_EXPORT Reachability : public std::enable_shared_from_this<Reachability>
{
public:
    // The platform's flag bits.
    enum Flag : std::uint32_t {
        TransientConnection = 1u << 0,
        Reachable = 1u << 1,
        ConnectionRequired = 1u << 2,
        ConnectionOnTraffic = 1u << 3,
        InterventionRequired = 1u << 4,
        ConnectionOnDemand = 1u << 5,
        IsLocalAddress = 1u << 16,
        IsDirect = 1u << 17,
        IsWWAN = 1u << 18,
    };
    using Callback = std::function<void(std::uint32_t flags)>;

    // For an IPv4 or IPv6 socket address; nullptr for another family, a
    // length too short for it, or when the kernel cannot be asked.
    static std::shared_ptr<Reachability> createWithAddress(const sockaddr *address,
                                                           socklen_t length);
    static std::shared_ptr<Reachability> createWithName(const std::string &name);
    ~Reachability();

    // Evaluates now; nullopt (with the error set) when the kernel cannot be
    // asked. Safe from any thread.
    std::optional<std::uint32_t> flags(OptError *error = nullptr);

    // The callback for changes; an empty one clears it.
    void setCallback(Callback callback);
    // Starts watching on a run loop; callbacks come on its thread in the
    // given mode. Scheduling on a second run loop replaces the first.
    bool scheduleWithRunLoop(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode);
    bool unscheduleFromRunLoop(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode);

    // The flags for a target given what the kernel reports: its links, the
    // routes of the target's family (for the network at large) or the route
    // the kernel chose for the target (for an address; nullptr when none).
    static std::uint32_t flagsForNetwork(int family, const std::vector<NetlinkLink> &links,
                                         const std::vector<NetlinkRoute> &routes);
    static std::uint32_t flagsForRoute(const std::vector<NetlinkLink> &links,
                                       const NetlinkRoute *route);

private:
    Reachability(int family, std::vector<std::uint8_t> address,
                 std::unique_ptr<NetlinkSocket> socket);
    void linksOrRoutesChanged();

    const int m_family;
    // Empty for the network at large.
    const std::vector<std::uint8_t> m_address;
    std::unique_ptr<NetlinkSocket> m_socket;
    std::unique_ptr<NetlinkMonitor> m_monitor;

    std::mutex m_mutex;
    Callback m_callback;
    std::shared_ptr<RunLoop> m_runLoop;
    std::vector<RunLoopMode> m_modes;
    std::optional<std::uint32_t> m_lastFlags;
};

} // namespace pf
