#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/NetlinkAddress.h"
#include "pf/NetlinkLink.h"
#include "pf/NetlinkNeighbour.h"
#include "pf/NetlinkParser.h"
#include "pf/NetlinkRoute.h"
#include "pf/PlatformExport.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace pf {

// A request socket to the kernel's routing netlink (NETLINK_ROUTE): dumps
// of links, addresses and routes, and single route look-ups.
//
// The socket belongs to the network namespace of the thread that opened
// it, and keeps answering for that namespace whichever thread later uses
// it. Requests are serialised by an internal lock, so one socket may be
// shared between threads.
class PF_EXPORT NetlinkSocket
{
public:
    // Called for each reply message of a request.
    using Visitor = std::function<void(const NetlinkParser::Message &reply)>;

    // What one buffer of replies told about the request it answers.
    struct ReplyScan
    {
        bool finished = false; // the last reply (or an error) came
        bool interrupted = false; // the kernel interrupted the dump
        int failure = 0; // the errno the kernel answered with, 0 for none
    };
    // Walks one buffer read from the socket: replies that do not carry the
    // request's sequence number and our port id (late answers to an earlier
    // request) are passed over; the others go to visit until an error, the
    // end of a dump or, for a single request, the first reply.
    static ReplyScan scanReplies(std::span<const std::uint8_t> bytes, std::uint32_t sequence,
                                 std::uint32_t portId, bool dump, const Visitor &visit);

    // Opens the socket; nullptr (with the error set) when the kernel refuses.
    static std::unique_ptr<NetlinkSocket> open(OptError *error = nullptr);
    ~NetlinkSocket();

    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    // Every link, in the kernel's dump order (by index), with its 64-bit
    // counters.
    std::optional<std::vector<NetlinkLink>> links(OptError *error = nullptr);
    // The addresses of one family (AF_INET, AF_INET6) or of all (AF_UNSPEC),
    // in the kernel's dump order.
    std::optional<std::vector<NetlinkAddress>> addresses(int family, OptError *error = nullptr);
    // The routes of one family, in the kernel's dump order: of one table
    // (RT_TABLE_MAIN, ...), or of every table for RT_TABLE_UNSPEC. A kernel
    // that can filter by table does so itself. A table without any route
    // (no network at all) is empty, not an error.
    std::optional<std::vector<NetlinkRoute>> routes(int family, std::uint32_t table,
                                                    OptError *error = nullptr);
    // The route the kernel would take to one destination (4 or 16 address
    // bytes). nullopt with a POSIX error (ENETUNREACH, EHOSTUNREACH, ...)
    // when there is none.
    std::optional<NetlinkRoute> routeTo(int family, std::span<const std::uint8_t> destination,
                                        OptError *error = nullptr);

    // The neighbour-table entry of one destination (4 or 16 address bytes)
    // on one link. The kernel answers single neighbour requests since
    // Linux 5.0; older ones are asked for the family's whole table instead,
    // matched by destination and link. nullopt with a POSIX error (ENOENT
    // when the table has no such entry).
    std::optional<NetlinkNeighbour> neighbour(int family, std::span<const std::uint8_t> destination,
                                              int linkIndex, OptError *error = nullptr);
    // The family's whole neighbour table, in the kernel's dump order.
    std::optional<std::vector<NetlinkNeighbour>> neighbours(int family, OptError *error = nullptr);

private:
    explicit NetlinkSocket(int fd);

    // Sends the request and feeds its replies to visit. A dump that the
    // kernel interrupts (the table changed meanwhile) is repeated; restart
    // is called before every repetition so the caller can drop what it
    // gathered.
    bool request(std::span<const std::uint8_t> message, bool dump,
                 const std::function<void()> &restart, const Visitor &visit, OptError *error);
    bool requestOnce(std::span<const std::uint8_t> message, bool dump, const Visitor &visit,
                     bool *interrupted, OptError *error);

    int m_fd = -1;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_portId = 0;
    bool m_strictChecking = false;
    std::mutex m_mutex;
};

} // namespace pf
