/*
 * Asks the kernel over a NETLINK_ROUTE socket for links, addresses, routes and neighbours and
 * returns them as parsed records. A query builds its message with makeRequest and appendAttribute
 * and passes it to request, which holds the mutex and repeats interrupted dumps; requestOnce sends
 * it and reads datagrams, and scanReplies feeds the matching replies to the query's visitor.
 * Matching goes by sequence number and port id, and requests on one socket run one at a time.
 * Visitors run with the lock held and the thread's receive buffer in use, so they must not start a
 * request themselves.
 */
#include "pf/NetlinkSocket.h"

#include "NetlinkReceive.h"
#include "pf/NetlinkParser.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pf {

namespace {

// Dumps arrive in chunks of at most 32 KiB, so this size is seldom grown;
// a larger message grows the buffer to fit (see receiveNetlinkDatagram).
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

// One receive buffer per thread, kept for the thread's life: a fresh buffer
// for every socket would send its pages back to the system at every free,
// and in a multi-threaded process each such return costs a flush of every
// CPU's address translations, which outweighs the request itself.
std::vector<std::uint8_t> &receiveBuffer()
{
    thread_local std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    return buffer;
}
// A dump that the kernel interrupts because the table changed under it is
// repeated, but not forever.
constexpr int kDumpAttempts = 4;
// No request may hang a caller should the kernel not answer.
constexpr int kReceiveTimeoutSeconds = 5;

// Lays out a header and a fixed body, with any padding zeroed. The sequence number stays 0 here,
// as requestOnce fills it in for each attempt. For a 12-byte rtmsg, nlmsg_len is 16 + 12 = 28.
template<typename Header>
std::vector<std::uint8_t> makeRequest(std::uint16_t type, std::uint16_t flags, const Header &body)
{
    std::vector<std::uint8_t> message(NLMSG_SPACE(sizeof(Header)), 0);
    nlmsghdr header {};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    std::memcpy(message.data(), &header, sizeof(header));
    std::memcpy(message.data() + NLMSG_HDRLEN, &body, sizeof(Header));
    return message;
}

// Adds an attribute at the aligned end and brings nlmsg_len up to the new size, without which the
// kernel would not see it. A 28-byte route request with a 4-byte IPv4 destination gets rta_len 4 +
// 4 = 8 and ends at 36 bytes. rta_len has 16 bits, which limits the payload to 65531 bytes.
void appendAttribute(std::vector<std::uint8_t> &message, std::uint16_t type,
                     std::span<const std::uint8_t> payload)
{
    rtattr attribute {};
    attribute.rta_type = type;
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(payload.size()));
    const std::size_t offset = NLMSG_ALIGN(message.size());
    message.resize(offset + RTA_SPACE(payload.size()), 0);
    std::memcpy(message.data() + offset, &attribute, sizeof(attribute));
    std::memcpy(message.data() + offset + RTA_LENGTH(0), payload.data(), payload.size());
    nlmsghdr header {};
    std::memcpy(&header, message.data(), sizeof(header));
    header.nlmsg_len = static_cast<std::uint32_t>(message.size());
    std::memcpy(message.data(), &header, sizeof(header));
}

void setError(OptError *error, int errnoValue, const char *context)
{
    if (error)
        *error = Error::posix(errnoValue, context);
}

} // namespace

std::unique_ptr<NetlinkSocket> NetlinkSocket::open(OptError *error)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        setError(error, errno, "netlink socket");
        return nullptr;
    }
    // nl_pid is left 0 so that the kernel picks a free port id at bind; getsockname then reads it
    // back for matching replies.
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    socklen_t length = sizeof(local);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) < 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) < 0) {
        // errno is taken before close, which could overwrite it.
        setError(error, errno, "netlink bind");
        ::close(fd);
        return nullptr;
    }
    // The timeout applies to each wait for a datagram, not to a whole request, so a long dump that
    // keeps arriving is not cut off.
    timeval timeout {kReceiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // An error reply needs only its code; spare the echo of our request.
    const int one = 1;
    ::setsockopt(fd, SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));

    std::unique_ptr<NetlinkSocket> socket(new NetlinkSocket(fd));
    socket->m_portId = local.nl_pid;
    // The outcome is kept because routes decides by it whether to ask for table filtering and how
    // to read ENOENT; a kernel without the option leaves it false.
    socket->m_strictChecking
        = ::setsockopt(fd, SOL_NETLINK, NETLINK_GET_STRICT_CHK, &one, sizeof(one)) == 0;
    return socket;
}

NetlinkSocket::NetlinkSocket(int fd) : m_fd(fd)
{ }

NetlinkSocket::~NetlinkSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// nullopt reports a failed request, while an empty list is a valid answer; addresses, routes and
// neighbours keep the same rule.
std::optional<std::vector<NetlinkLink>> NetlinkSocket::links(OptError *error)
{
    ifinfomsg body {};
    body.ifi_family = AF_UNSPEC;
    const auto message = makeRequest(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP, body);
    std::vector<NetlinkLink> links;
    // A repeated dump starts from the first entry again, so the restart callback empties the list
    // to avoid duplicates.
    const bool ok = request(
        message, true, [&] { links.clear(); },
        [&](const NetlinkParser::Message &reply) {
            if (reply.type != RTM_NEWLINK)
                return;
            if (auto link = NetlinkParser::parseLink(reply))
                links.push_back(std::move(*link));
        },
        error);
    if (!ok)
        return std::nullopt;
    return links;
}

std::optional<std::vector<NetlinkAddress>> NetlinkSocket::addresses(int family, OptError *error)
{
    ifaddrmsg body {};
    body.ifa_family = static_cast<std::uint8_t>(family);
    const auto message = makeRequest(RTM_GETADDR, NLM_F_REQUEST | NLM_F_DUMP, body);
    std::vector<NetlinkAddress> addresses;
    const bool ok = request(
        message, true, [&] { addresses.clear(); },
        [&](const NetlinkParser::Message &reply) {
            if (reply.type != RTM_NEWADDR)
                return;
            auto address = NetlinkParser::parseAddress(reply);
            if (address && (family == AF_UNSPEC || address->family == family))
                addresses.push_back(std::move(*address));
        },
        error);
    if (!ok)
        return std::nullopt;
    return addresses;
}

std::optional<std::vector<NetlinkRoute>> NetlinkSocket::routes(int family, std::uint32_t table,
                                                               OptError *error)
{
    rtmsg body {};
    body.rtm_family = static_cast<std::uint8_t>(family);
    // With strict checking (turned on when the socket was opened, where the
    // kernel has it) the kernel skips the other tables; older kernels
    // ignore the table here, and the filter below does the work.
    body.rtm_table = static_cast<std::uint8_t>(table < 256 ? table : RT_TABLE_UNSPEC);
    // One byte holds tables up to 255; 1000 cut down to it would name table 232, so a larger
    // number goes as RT_TABLE_UNSPEC and, under strict checking, the attribute below carries it in
    // full.
    auto message = makeRequest(RTM_GETROUTE, NLM_F_REQUEST | NLM_F_DUMP, body);
    if (table != RT_TABLE_UNSPEC && m_strictChecking) {
        const std::uint32_t value = table;
        appendAttribute(message, RTA_TABLE,
                        std::span(reinterpret_cast<const std::uint8_t *>(&value), sizeof(value)));
    }
    std::vector<NetlinkRoute> routes;
    // Kept apart from the caller's error, because ENOENT may turn into success below and should
    // then leave no error behind.
    OptError requestError;
    const bool ok = request(
        message, true, [&] { routes.clear(); },
        [&](const NetlinkParser::Message &reply) {
            if (reply.type != RTM_NEWROUTE)
                return;
            auto route = NetlinkParser::parseRoute(reply);
            if (route && (family == AF_UNSPEC || route->family == family)
                && (table == RT_TABLE_UNSPEC || route->table == table))
                routes.push_back(std::move(*route));
        },
        &requestError);
    if (ok)
        return routes;
    // A kernel filtering by table answers ENOENT for a table that holds no
    // route yet (a namespace without any network): that table is empty.
    if (table != RT_TABLE_UNSPEC && m_strictChecking && requestError
        && requestError->code() == ENOENT)
        return std::vector<NetlinkRoute> {};
    if (error)
        *error = requestError;
    return std::nullopt;
}

std::optional<NetlinkRoute>
NetlinkSocket::routeTo(int family, std::span<const std::uint8_t> destination, OptError *error)
{
    const std::size_t expected = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (expected == 0 || destination.size() != expected) {
        setError(error, EINVAL, "route lookup");
        return std::nullopt;
    }
    rtmsg body {};
    body.rtm_family = static_cast<std::uint8_t>(family);
    body.rtm_dst_len = static_cast<std::uint8_t>(expected * 8);
    // Without NLM_F_DUMP the kernel looks up the route it would use for this one address and
    // answers with one message, hence dump is false in the request.
    auto message = makeRequest(RTM_GETROUTE, NLM_F_REQUEST, body);
    appendAttribute(message, RTA_DST, destination);
    std::optional<NetlinkRoute> route;
    const bool ok = request(
        message, false, [&] { route.reset(); },
        [&](const NetlinkParser::Message &reply) {
            if (reply.type == RTM_NEWROUTE && !route)
                route = NetlinkParser::parseRoute(reply);
        },
        error);
    if (!ok)
        return std::nullopt;
    if (!route)
        setError(error, ENETUNREACH, "route lookup");
    return route;
}

bool NetlinkSocket::request(std::span<const std::uint8_t> message, bool dump,
                            const std::function<void()> &restart, const Visitor &visit,
                            OptError *error)
{
    // Held over all attempts, because the socket's queue and m_sequence are shared and another
    // thread could otherwise take this request's replies.
    std::lock_guard lock(m_mutex);
    for (int attempt = 1;; ++attempt) {
        bool interrupted = false;
        if (!requestOnce(message, dump, visit, &interrupted, error))
            return false;
        // After the last attempt an interrupted dump is still the best
        // picture there is.
        if (!interrupted || attempt == kDumpAttempts)
            return true;
        // Reached after attempts 1 to 3; the fourth leaves the collected entries in place for the
        // caller.
        restart();
    }
}

bool NetlinkSocket::requestOnce(std::span<const std::uint8_t> message, bool dump,
                                const Visitor &visit, bool *interrupted, OptError *error)
{
    // A fresh number for each attempt lets scanReplies tell its replies from those left over from
    // an earlier one.
    const std::uint32_t sequence = ++m_sequence;
    std::vector<std::uint8_t> outgoing(message.begin(), message.end());
    nlmsghdr request {};
    std::memcpy(&request, outgoing.data(), sizeof(request));
    request.nlmsg_seq = sequence;
    std::memcpy(outgoing.data(), &request, sizeof(request));

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(m_fd, outgoing.data(), outgoing.size(), 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof(kernel))
        < 0) {
        setError(error, errno, "netlink send");
        return false;
    }

    std::vector<std::uint8_t> &buffer = receiveBuffer();
    bool finished = false;
    // A dump can span several datagrams, so reading goes on until one brings the closing message
    // or an error. A wait that times out ends the request with EAGAIN from the receive.
    while (!finished) {
        sockaddr_nl from {};
        const ssize_t received = receiveNetlinkDatagram(m_fd, buffer, 0, &from);
        if (received < 0) {
            setError(error, errno, "netlink receive");
            return false;
        }
        // Only the kernel speaks on this socket; ignore anything else.
        if (from.nl_pid != 0)
            continue;

        const ReplyScan scan
            = scanReplies(std::span<const std::uint8_t>(buffer.data(), std::size_t(received)),
                          sequence, m_portId, dump, visit);
        // The mark may be on one datagram of many, so it is set here and not cleared again;
        // request starts each attempt with it false.
        if (scan.interrupted)
            *interrupted = true;
        if (scan.failure != 0) {
            setError(error, scan.failure, "netlink request");
            return false;
        }
        finished = scan.finished;
    }
    return true;
}

// Goes through one datagram and reports whether it ended the request, how it failed as a positive
// errno or 0, and whether the dump was marked as interrupted. Until a message ends the request,
// requestOnce reads on.
NetlinkSocket::ReplyScan NetlinkSocket::scanReplies(std::span<const std::uint8_t> bytes,
                                                    std::uint32_t sequence, std::uint32_t portId,
                                                    bool dump, const Visitor &visit)
{
    ReplyScan scan;
    NetlinkParser::forEachMessage(bytes, [&](const NetlinkParser::Message &reply) {
        // Skip late replies to an earlier request that timed out.
        if (reply.sequence != sequence || (reply.portId != 0 && reply.portId != portId))
            return true;
        // Checked before the closing message is handled, since the mark can come on that one too.
        if (reply.flags & NLM_F_DUMP_INTR)
            scan.interrupted = true;
        if (reply.type == NLMSG_DONE) {
            // A dump that failed half-way says so in its closing message.
            std::int32_t status = 0;
            if (reply.payload.size() >= sizeof(status))
                std::memcpy(&status, reply.payload.data(), sizeof(status));
            scan.failure = status < 0 ? -status : 0;
            scan.finished = true;
            return false;
        }
        if (auto code = NetlinkParser::errorCode(reply)) {
            // The kernel sends negative codes: -2 becomes failure 2, ENOENT. A code of 0 is an
            // acknowledgement and finishes without failure.
            scan.failure = -*code;
            scan.finished = true;
            return false;
        }
        visit(reply);
        // A request that is no dump is answered by one message with no closing one, so waiting for
        // NLMSG_DONE would run into the timeout.
        if (!dump) {
            scan.finished = true;
            return false;
        }
        return true;
    });
    return scan;
}

std::optional<NetlinkNeighbour> NetlinkSocket::neighbour(int family,
                                                         std::span<const std::uint8_t> destination,
                                                         int linkIndex, OptError *error)
{
    const std::size_t expected = family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
    if (expected == 0 || destination.size() != expected || linkIndex <= 0) {
        setError(error, EINVAL, "neighbour lookup");
        return std::nullopt;
    }
    ndmsg body {};
    body.ndm_family = static_cast<std::uint8_t>(family);
    body.ndm_ifindex = linkIndex;
    auto message = makeRequest(RTM_GETNEIGH, NLM_F_REQUEST, body);
    appendAttribute(message, NDA_DST, destination);
    std::optional<NetlinkNeighbour> found;
    OptError getError;
    const bool answered = request(
        message, false, [&] { found.reset(); },
        [&](const NetlinkParser::Message &reply) {
            if (!found)
                found = NetlinkParser::parseNeighbour(reply);
        },
        &getError);
    if (answered && found)
        return found;
    // ENOENT is a definite answer, and a reply without a usable entry is treated the same; other
    // failures go on to the table dump.
    if (answered || getError->code() == ENOENT) {
        setError(error, ENOENT, "neighbour lookup");
        return std::nullopt;
    }
    // A kernel without single neighbour requests refuses this one (EINVAL,
    // EOPNOTSUPP); its whole table is the way to the entry.
    auto table = neighbours(family, error);
    if (!table)
        return std::nullopt;
    // The comparison covers the lengths as well, so an entry whose destination was malformed, and
    // so is empty, does not match. The link index is needed too, because the same address can
    // exist on several links.
    for (NetlinkNeighbour &entry : *table) {
        if (entry.index == linkIndex
            && std::equal(entry.destination.begin(), entry.destination.end(), destination.begin(),
                          destination.end()))
            return std::move(entry);
    }
    setError(error, ENOENT, "neighbour lookup");
    return std::nullopt;
}

// Entries come in whatever state the kernel lists them, so a caller that needs a reachable one
// must look at the state.
std::optional<std::vector<NetlinkNeighbour>> NetlinkSocket::neighbours(int family, OptError *error)
{
    ndmsg body {};
    body.ndm_family = static_cast<std::uint8_t>(family);
    const auto message = makeRequest(RTM_GETNEIGH, NLM_F_REQUEST | NLM_F_DUMP, body);
    std::vector<NetlinkNeighbour> entries;
    const bool ok = request(
        message, true, [&] { entries.clear(); },
        [&](const NetlinkParser::Message &reply) {
            if (reply.type != RTM_NEWNEIGH)
                return;
            auto entry = NetlinkParser::parseNeighbour(reply);
            if (entry && (family == AF_UNSPEC || entry->family == family))
                entries.push_back(std::move(*entry));
        },
        error);
    if (!ok)
        return std::nullopt;
    return entries;
}

} // namespace pf
