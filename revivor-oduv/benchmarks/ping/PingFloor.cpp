// The lower bound of the ping benchmark's CPU per echo: the hand-offs a
// running pinger must make, with plain primitives. A GLib main context (what
// our run loops are built on) with a repeating timer that sends one echo
// request per tick and a descriptor watch that reads one reply when the
// socket is readable, checks it is ours and keeps the reply-time statistics;
// the socket is opened as the engine opens it. No records, no delegate, no
// sources of our run loops. Usage and output as kestrane_ping_probe: COUNT
// INTERVAL PAYLOAD HOST, one "rtt min/avg/max = ..." line, exit 1 without a
// reply.
#include <pf/IcmpSocket.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr std::size_t kIcmpHeaderLength = 8;
constexpr std::size_t kMaxDatagram = 65535;
// The echo identifier asked for; a raw socket only hands over replies to it.
constexpr std::uint16_t kIdentifier = 0x4b52;

double realSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A repeating timer as a bare GSource: its due time is the poll's timeout,
// so that re-arming it wakes nothing.
struct Tick
{
    GSource base;
    gint64 due;
    gint64 step;
};

gboolean tickPrepare(GSource *source, gint *timeout)
{
    const Tick *tick = reinterpret_cast<const Tick *>(source);
    const gint64 now = g_get_monotonic_time();
    *timeout = tick->due <= now ? 0 : gint((tick->due - now + 999) / 1000);
    return tick->due <= now;
}

gboolean tickCheck(GSource *source)
{
    return reinterpret_cast<const Tick *>(source)->due <= g_get_monotonic_time();
}

gboolean tickDispatch(GSource *source, GSourceFunc callback, gpointer data)
{
    Tick *tick = reinterpret_cast<Tick *>(source);
    tick->due += tick->step;
    return callback(data);
}

GSourceFuncs tickFuncs = {tickPrepare, tickCheck, tickDispatch, nullptr, nullptr, nullptr};

class Floor
{
public:
    Floor(std::unique_ptr<pf::IcmpSocket> socket, sockaddr_in target, unsigned long count,
          unsigned long payload)
        : m_socket(std::move(socket))
        , m_target(target)
        , m_count(count)
        , m_request(kIcmpHeaderLength + payload, 0x5a)
        , m_buffer(kMaxDatagram)
        , m_sent(count, 0.0)
    {
        m_request[0] = 8;
        m_request[1] = 0;
        const std::uint16_t identifier = m_socket->wireIdentifier().value_or(kIdentifier);
        m_identifier = identifier;
        m_request[4] = std::uint8_t(identifier >> 8);
        m_request[5] = std::uint8_t(identifier);
    }

    // Sends the next request; false once all are sent and one interval has
    // passed for the last reply.
    bool send()
    {
        if (m_next == m_count)
            return false;
        m_request[2] = m_request[3] = 0;
        m_request[6] = std::uint8_t(m_next >> 8);
        m_request[7] = std::uint8_t(m_next);
        const std::uint16_t checksum = pf::internetChecksum(m_request.data(), m_request.size());
        std::memcpy(&m_request[2], &checksum, sizeof checksum);
        m_sent[m_next] = realSeconds();
        ::sendto(m_socket->fd(), m_request.data(), m_request.size(), 0,
                 reinterpret_cast<const sockaddr *>(&m_target), sizeof m_target);
        ++m_next;
        return true;
    }

    void receive()
    {
        sockaddr_storage sender {};
        iovec vector {m_buffer.data(), m_buffer.size()};
        alignas(cmsghdr) char control[256];
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = ::recvmsg(m_socket->fd(), &message, 0);
        if (length <= 0)
            return;
        double received = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp;
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
                received = double(stamp.tv_sec) + double(stamp.tv_nsec) / 1e9;
            }
        }
        const std::size_t offset = m_socket->kind() == pf::IcmpSocket::Kind::Raw
            ? std::size_t(m_buffer[0] & 0x0f) * 4
            : 0;
        if (std::size_t(length) < offset + kIcmpHeaderLength)
            return;
        const std::uint8_t *icmp = m_buffer.data() + offset;
        const std::uint16_t identifier = std::uint16_t((icmp[4] << 8) | icmp[5]);
        const std::uint16_t number = std::uint16_t((icmp[6] << 8) | icmp[7]);
        if (icmp[0] != 0 || identifier != m_identifier || number >= m_next)
            return;
        const double seconds = (received > 0 ? received : realSeconds()) - m_sent[number];
        m_min = m_replies == 0 ? seconds : std::min(m_min, seconds);
        m_max = std::max(m_max, seconds);
        m_sum += seconds;
        ++m_replies;
    }

    int fd() const { return m_socket->fd(); }
    unsigned long replies() const { return m_replies; }
    void print() const
    {
        std::printf("rtt min/avg/max = %.3f/%.3f/%.3f ms\n", m_min * 1e3,
                    m_sum / double(m_replies) * 1e3, m_max * 1e3);
    }

private:
    std::unique_ptr<pf::IcmpSocket> m_socket;
    sockaddr_in m_target;
    unsigned long m_count;
    std::vector<std::uint8_t> m_request;
    std::vector<std::uint8_t> m_buffer;
    std::vector<double> m_sent;
    std::uint16_t m_identifier = 0;
    unsigned long m_next = 0;
    unsigned long m_replies = 0;
    double m_min = 0, m_max = 0, m_sum = 0;
};

struct Run
{
    Floor *floor;
    GMainLoop *loop;
};

gboolean readReply(gint, GIOCondition, gpointer data)
{
    static_cast<Run *>(data)->floor->receive();
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const unsigned long count = std::strtoul(argv[1], nullptr, 10);
    const double interval = std::strtod(argv[2], nullptr);
    const unsigned long payload = std::strtoul(argv[3], nullptr, 10);
    sockaddr_in target {};
    target.sin_family = AF_INET;
    if (count == 0 || ::inet_pton(AF_INET, argv[4], &target.sin_addr) != 1)
        return 2;
    pf::OptError error;
    auto socket = pf::IcmpSocket::open(AF_INET, kIdentifier, error);
    if (!socket)
        return 1;
    Floor floor(std::move(socket), target, count, payload);
    Run run {&floor, g_main_loop_new(nullptr, FALSE)};

    // GLib takes a dispatching source's descriptor out of the poll set and
    // puts it back after, which wakes the loop once more per reply; a source
    // that may recurse is left alone, as our run loops have theirs.
    GSource *watch = g_unix_fd_source_new(floor.fd(), G_IO_IN);
    g_source_set_can_recurse(watch, TRUE);
    g_source_set_callback(watch, G_SOURCE_FUNC(readReply), &run, nullptr);
    g_source_attach(watch, nullptr);
    GSource *tick = g_source_new(&tickFuncs, sizeof(Tick));
    Tick *state = reinterpret_cast<Tick *>(tick);
    state->step = gint64(interval * 1e6);
    state->due = g_get_monotonic_time();
    g_source_set_callback(
        tick,
        [](gpointer data) {
            Run *self = static_cast<Run *>(data);
            if (!self->floor->send())
                g_main_loop_quit(self->loop);
            return gboolean(G_SOURCE_CONTINUE);
        },
        &run, nullptr);
    g_source_attach(tick, nullptr);
    g_main_loop_run(run.loop);
    if (floor.replies() == 0)
        return 1;
    floor.print();
    return 0;
}
