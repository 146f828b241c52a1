/*
 * Turns the kernel's rtnetlink multicast notices about links, addresses and routes into a callback
 * that gets a bit mask of what changed. When the run loop finds the descriptor readable, the
 * source's handler drains the waiting datagrams and passes the combined bits on in one call, so a
 * burst does not become a call per notice. The descriptor, buffer and callback live in a State
 * shared by the monitor and that handler, and the descriptor closes when the last of them lets go.
 */
#include "pf/NetlinkMonitor.h"

#include "NetlinkReceive.h"
#include "pf/FileDescriptorSource.h"
#include "pf/NetlinkParser.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace pf {

struct NetlinkMonitor::State
{
    int fd = -1;
    Callback callback;
    // Scratch space for drain; receiveNetlinkDatagram grows it for a larger datagram, and it keeps
    // that size for later calls.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
    std::atomic<bool> active {true};

    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Reads everything that is waiting; the changes it announced.
    unsigned drain()
    {
        unsigned changes = 0;
        for (;;) {
            sockaddr_nl from {};
            const ssize_t received = receiveNetlinkDatagram(fd, buffer, MSG_DONTWAIT, &from);
            if (received < 0) {
                // ENOBUFS means that the socket's queue overflowed and notices were dropped. The
                // socket still works, so Lost is recorded and reading goes on; any other error,
                // EAGAIN on an empty queue included, ends the drain with the bits gathered so far.
                if (errno == ENOBUFS) {
                    changes |= Lost;
                    continue;
                }
                return changes;
            }
            if (received == 0)
                return changes;
            // Only the kernel's notices count.
            if (from.nl_pid != 0)
                continue;
            NetlinkParser::forEachMessage(
                std::span<const std::uint8_t>(buffer.data(), std::size_t(received)),
                [&](const NetlinkParser::Message &message) {
                    changes |= classify(message.type);
                    return true;
                });
        }
    }

    static unsigned classify(std::uint16_t type)
    {
        switch (type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
            return Links;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return Addresses;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            return Routes;
        default:
            // Other types add no bit, so a drain that finds nothing else makes no callback.
            return 0;
        }
    }
};

std::unique_ptr<NetlinkMonitor> NetlinkMonitor::create(Callback callback, OptError *error)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        if (error)
            *error = Error::posix(errno, "netlink socket");
        return nullptr;
    }
    auto state = std::make_shared<State>();
    // From here the state owns the descriptor, so the early return below closes it through ~State,
    // after errno has been read.
    state->fd = fd;
    state->callback = std::move(callback);
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE
        | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0) {
        if (error)
            *error = Error::posix(errno, "netlink bind");
        return nullptr;
    }
    // Bursts (a link going down takes its addresses and routes along) can be
    // long; a roomy buffer makes overruns rare, and an overrun is reported.
    const int size = 1 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return std::unique_ptr<NetlinkMonitor>(new NetlinkMonitor(std::move(state)));
}

NetlinkMonitor::NetlinkMonitor(std::shared_ptr<State> state) : m_state(std::move(state))
{
    // The source holds the state, not the monitor, so a callback under way
    // keeps what it uses alive even while the monitor goes away.
    std::shared_ptr<State> shared = m_state;
    m_source = FileDescriptorSource::create(
        m_state->fd, RunLoopSource::Readable, [shared](FileDescriptorSource &, unsigned) {
            const unsigned changes = shared->drain();
            if (changes != 0 && shared->active.load() && shared->callback)
                shared->callback(changes);
        });
}

NetlinkMonitor::~NetlinkMonitor()
{
    // Cleared before the source is invalidated, so a handler still draining on another thread
    // finds it false and skips the callback.
    m_state->active = false;
    m_source->invalidate();
}

void NetlinkMonitor::schedule(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode)
{
    runLoop->addSource(m_source, mode);
}

void NetlinkMonitor::unschedule(const std::shared_ptr<RunLoop> &runLoop, const RunLoopMode &mode)
{
    runLoop->removeSource(m_source, mode);
}

} // namespace pf
