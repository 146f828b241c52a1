#include <pf/IcmpSocket.h>
#include <pf/testing/PingSandbox.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using pf::Data;
using pf::IcmpSocket;
using pf::testing::PingSandbox;

namespace {

constexpr std::uint16_t kIdentifier = 0x4d2f;

Data loopbackAddress(int family)
{
    if (family == AF_INET) {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&address);
        return Data(bytes, bytes + sizeof address);
    }
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&address);
    return Data(bytes, bytes + sizeof address);
}

std::uint16_t checksum(const std::uint8_t *bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += (std::uint32_t(bytes[i]) << 8) | bytes[i + 1];
    if (length % 2)
        sum += std::uint32_t(bytes[length - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// An echo request as the engine sends it; ICMPv6 leaves the checksum to the
// kernel.
Data echoRequest(int family, std::uint16_t sequence, std::uint16_t identifier = kIdentifier)
{
    Data packet {family == AF_INET ? std::uint8_t(8) : std::uint8_t(128),
                 0,
                 0,
                 0,
                 std::uint8_t(identifier >> 8),
                 std::uint8_t(identifier & 0xff),
                 std::uint8_t(sequence >> 8),
                 std::uint8_t(sequence & 0xff)};
    for (int i = 0; i < 24; ++i)
        packet.push_back(std::uint8_t(i));
    if (family == AF_INET) {
        const std::uint16_t sum = checksum(packet.data(), packet.size());
        packet[2] = std::uint8_t(sum >> 8);
        packet[3] = std::uint8_t(sum & 0xff);
    }
    return packet;
}

bool waitReadable(int fd, int milliseconds)
{
    pollfd entry {fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

// The first datagram to arrive. Neither kind of socket hands over our own
// request, so on loopback that is the reply.
IcmpSocket::Received receiveFirst(const IcmpSocket &socket)
{
    if (!waitReadable(socket.fd(), 5000))
        return {};
    return socket.receive();
}

// The identifier and sequence number of the echo message in a datagram as
// a raw socket reads it (IPv4 with its IP header, of any length).
std::pair<std::uint16_t, std::uint16_t> echoNumbers(const Data &datagram, int family)
{
    const std::size_t offset = family == AF_INET ? std::size_t(datagram[0] & 0x0f) * 4 : 0;
    if (datagram.size() < offset + 8)
        return {0, 0};
    const std::uint8_t *icmp = datagram.data() + offset;
    return {std::uint16_t((icmp[4] << 8) | icmp[5]), std::uint16_t((icmp[6] << 8) | icmp[7])};
}

std::string familyName(int family)
{
    return family == AF_INET ? "IPv4" : "IPv6";
}

struct PathCase
{
    const char *name;
    bool unprivilegedPing;
    PingSandbox::Privileges privileges;
    IcmpSocket::Kind expectedKind;
};

const PathCase kPaths[] = {
    // The kernel admits every group: the datagram socket, even for root.
    {"datagram socket as root", true, PingSandbox::Privileges::Keep, IcmpSocket::Kind::Datagram},
    // An ordinary user where the kernel allows it: what desktops do.
    {"datagram socket as a user", true, PingSandbox::Privileges::Drop, IcmpSocket::Kind::Datagram},
    // The kernel admits nobody: root falls back to the raw socket.
    {"raw socket as root", false, PingSandbox::Privileges::Keep, IcmpSocket::Kind::Raw},
};

} // namespace

// Tests in a network namespace of their own where any user may open ping
// sockets: SetUp makes it, or skips the test with the reason.
class IcmpSocketAnyUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PingSandbox::Options options;
        options.unprivilegedPing = true;
        std::string whyNot;
        m_sandbox = PingSandbox::create(options, &whyNot);
        if (!m_sandbox)
            GTEST_SKIP() << "needs a network namespace: " << whyNot;
    }

    std::unique_ptr<PingSandbox> m_sandbox;
};

TEST(IcmpSocket, RefusesFamiliesOtherThanIPv4AndIPv6)
{
    pf::OptError error;
    EXPECT_EQ(IcmpSocket::open(AF_UNIX, kIdentifier, error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), pf::kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), EPROTONOSUPPORT);
}

// One echo exchange over loopback by each way of opening the socket, for both
// families: the reply must look as a raw socket shows it.
TEST(IcmpSocket, EchoOverLoopbackLooksTheSameOnEverySocketKind)
{
    for (const PathCase &path : kPaths) {
        SCOPED_TRACE(path.name);
        PingSandbox::Options options;
        options.unprivilegedPing = path.unprivilegedPing;
        std::string whyNot;
        auto sandbox = PingSandbox::create(options, &whyNot);
        if (!sandbox)
            GTEST_SKIP() << "needs a network namespace: " << whyNot;

        const bool ran = sandbox->run(
            [&] {
                for (int family : {AF_INET, AF_INET6}) {
                    SCOPED_TRACE(familyName(family));
                    pf::OptError error;
                    auto socket = IcmpSocket::open(family, kIdentifier, error);
                    ASSERT_TRUE(socket) << error->localizedDescription();
                    EXPECT_FALSE(error);
                    EXPECT_EQ(socket->kind(), path.expectedKind);
                    EXPECT_EQ(socket->family(), family);

                    const Data request = echoRequest(family, 7);
                    const auto before = pf::Date::now();
                    int errorNumber = -1;
                    EXPECT_EQ(socket->sendTo(request, loopbackAddress(family), errorNumber),
                              ssize_t(request.size()));
                    EXPECT_EQ(errorNumber, 0);

                    const IcmpSocket::Received reply = receiveFirst(*socket);
                    const auto after = pf::Date::now();
                    ASSERT_FALSE(reply.datagram.empty()) << "nothing arrived";
                    EXPECT_EQ(
                        reply.result
                            + (family == AF_INET && path.expectedKind == IcmpSocket::Kind::Datagram
                                   ? 20
                                   : 0),
                        ssize_t(reply.datagram.size()));
                    // The kernel's time stamp lies between sending and reading.
                    EXPECT_GE(reply.receivedDate, before.addingTimeInterval(-0.001));
                    EXPECT_LE(reply.receivedDate, after.addingTimeInterval(0.001));

                    sockaddr sender {};
                    ASSERT_GE(reply.senderAddress.size(), sizeof(sa_family_t));
                    std::memcpy(&sender, reply.senderAddress.data(),
                                std::min(sizeof sender, reply.senderAddress.size()));
                    EXPECT_EQ(sender.sa_family, family);

                    const std::size_t offset = family == AF_INET ? 20 : 0;
                    const Data &datagram = reply.datagram;
                    ASSERT_EQ(datagram.size(), offset + request.size());
                    EXPECT_EQ(datagram[offset], family == AF_INET ? 0 : 129) << "an echo reply";
                    // The identifier survives: the kernel did not put its own.
                    EXPECT_EQ(datagram[offset + 4], kIdentifier >> 8);
                    EXPECT_EQ(datagram[offset + 5], kIdentifier & 0xff);
                    EXPECT_EQ(datagram[offset + 7], 7);
                    EXPECT_TRUE(std::equal(request.begin() + 8, request.end(),
                                           datagram.begin() + long(offset) + 8));
                    if (family == AF_INET) {
                        EXPECT_EQ(datagram[0], 0x45);
                        EXPECT_EQ(datagram[9], IPPROTO_ICMP);
                        EXPECT_EQ((datagram[2] << 8) | datagram[3], int(datagram.size()));
                        EXPECT_EQ(datagram[8], 64) << "TTL of a loopback reply";
                        EXPECT_EQ(Data(datagram.begin() + 12, datagram.begin() + 16),
                                  (Data {127, 0, 0, 1}));
                        EXPECT_EQ(Data(datagram.begin() + 16, datagram.begin() + 20),
                                  (Data {127, 0, 0, 1}));
                        EXPECT_EQ(checksum(datagram.data(), 20), 0) << "IP header checksum";
                        // The ICMP checksum is the one that came over the wire.
                        EXPECT_EQ(checksum(datagram.data() + 20, datagram.size() - 20), 0);
                    }
                }
            },
            path.privileges, &whyNot);
        if (!ran)
            GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
    }
}

// Like a ping socket, a raw one hands over only the replies to its own
// identifier, not those another program's requests drew, also when the
// replies carry IP options (the kernel echoes a record-route option back).
TEST(IcmpSocket, RawSocketTakesOnlyRepliesToItsIdentifier)
{
    std::string whyNot;
    auto sandbox = PingSandbox::create({}, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace: " << whyNot;
    struct Case
    {
        int family;
        bool recordRoute;
    };
    const Case cases[] = {{AF_INET, false}, {AF_INET, true}, {AF_INET6, false}};
    // Room for two addresses, then the end of the options.
    const Data recordRoute {7, 11, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::uint16_t foreign = kIdentifier + 1;
    const bool ran = sandbox->run(
        [&] {
            for (const Case &c : cases) {
                SCOPED_TRACE(familyName(c.family) + (c.recordRoute ? " with IP options" : ""));
                pf::OptError error;
                auto socket = IcmpSocket::open(c.family, kIdentifier, error);
                ASSERT_TRUE(socket) << error->localizedDescription();
                ASSERT_EQ(socket->kind(), IcmpSocket::Kind::Raw);
                const int protocol = c.family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
                const int other = ::socket(c.family, SOCK_RAW | SOCK_CLOEXEC, protocol);
                ASSERT_GE(other, 0);
                if (c.recordRoute) {
                    for (int fd : {other, socket->fd()})
                        ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_OPTIONS, recordRoute.data(),
                                               socklen_t(recordRoute.size())),
                                  0);
                }
                const Data to = loopbackAddress(c.family);
                const Data theirs = echoRequest(c.family, 1, foreign);
                ASSERT_EQ(::sendto(other, theirs.data(), theirs.size(), 0,
                                   reinterpret_cast<const sockaddr *>(to.data()),
                                   socklen_t(to.size())),
                          ssize_t(theirs.size()));
                int errorNumber = 0;
                const Data ours = echoRequest(c.family, 2);
                ASSERT_EQ(socket->sendTo(ours, to, errorNumber), ssize_t(ours.size()));

                // The other program does get its reply.
                bool answered = false;
                while (!answered && waitReadable(other, 5000)) {
                    Data buffer(65536);
                    const ssize_t length = ::recv(other, buffer.data(), buffer.size(), 0);
                    ASSERT_GT(length, 0);
                    buffer.resize(std::size_t(length));
                    const std::size_t offset
                        = c.family == AF_INET ? std::size_t(buffer[0] & 0x0f) * 4 : 0;
                    answered = buffer[offset] == (c.family == AF_INET ? 0 : 129)
                        && echoNumbers(buffer, c.family)
                            == std::make_pair(foreign, std::uint16_t(1));
                }
                ::close(other);
                EXPECT_TRUE(answered);

                // Its reply came first, so it would be read first.
                const IcmpSocket::Received reply = receiveFirst(*socket);
                ASSERT_FALSE(reply.datagram.empty()) << "nothing arrived";
                EXPECT_EQ(echoNumbers(reply.datagram, c.family),
                          std::make_pair(kIdentifier, std::uint16_t(2)));
                if (c.recordRoute) {
                    EXPECT_GT(reply.datagram[0] & 0x0f, 5) << "the reply has IP options";
                }
                EXPECT_EQ(socket->receive().errorNumber, EAGAIN) << "nothing else arrived";
            }
        },
        PingSandbox::Privileges::Keep, &whyNot);
    if (!ran)
        GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
}

TEST_F(IcmpSocketAnyUser, ReadingWithNothingThereDoesNotBlock)
{
    m_sandbox->run([] {
        pf::OptError error;
        auto socket = IcmpSocket::open(AF_INET, kIdentifier, error);
        ASSERT_TRUE(socket);
        const IcmpSocket::Received received = socket->receive();
        EXPECT_EQ(received.result, -1);
        EXPECT_TRUE(received.errorNumber == EAGAIN || received.errorNumber == EWOULDBLOCK);
        EXPECT_TRUE(received.datagram.empty());
    });
}

// Only a process's first open socket waits for the kernel to turn receive
// time stamps on; the many sockets of a sweep opened beside it do not.
TEST_F(IcmpSocketAnyUser, SocketsOpenedBesideAnotherDoNotWaitForTimeStamps)
{
    m_sandbox->run([] {
        constexpr int kSockets = 100;
        pf::OptError error;
        auto first = IcmpSocket::open(AF_INET, kIdentifier, error);
        ASSERT_TRUE(first);
        // A wait for time stamps would make every open slow; a busy machine
        // holding the test up makes only a few slow.
        int slow = 0;
        for (int i = 0; i < kSockets; ++i) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(IcmpSocket::open(AF_INET, kIdentifier, error));
            slow += std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(1);
        }
        EXPECT_LT(slow, kSockets / 2);
    });
}

// Ping sockets share an identifier unless one claims it: a claim fails while
// any socket holds the identifier, and a plain socket cannot join a claimed one.
TEST_F(IcmpSocketAnyUser, ExclusiveIdentifierClashesWithEverySocketHoldingIt)
{
    m_sandbox->run([] {
        pf::OptError error;
        auto shared = IcmpSocket::open(AF_INET, kIdentifier, error);
        ASSERT_TRUE(shared);
        auto sharing = IcmpSocket::open(AF_INET, kIdentifier, error);
        EXPECT_TRUE(sharing) << "plain ping sockets share an identifier";

        EXPECT_EQ(IcmpSocket::openExclusive(AF_INET, kIdentifier, error), nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EADDRINUSE);

        auto claimed = IcmpSocket::openExclusive(AF_INET, kIdentifier + 1, error);
        ASSERT_TRUE(claimed);
        EXPECT_EQ(claimed->kind(), IcmpSocket::Kind::Datagram);
        EXPECT_EQ(IcmpSocket::open(AF_INET, kIdentifier + 1, error), nullptr);
        EXPECT_EQ(IcmpSocket::openExclusive(AF_INET, kIdentifier + 1, error), nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), EADDRINUSE);
        claimed.reset();
        EXPECT_TRUE(IcmpSocket::openExclusive(AF_INET, kIdentifier + 1, error));
    });
}

// Where the kernel admits nobody to datagram sockets and the user has no
// capability, the error tells the user both ways out.
TEST(IcmpSocket, RefusedUserIsToldHowToAllowPing)
{
    std::string whyNot;
    auto sandbox = PingSandbox::create({}, &whyNot);
    if (!sandbox)
        GTEST_SKIP() << "needs a network namespace: " << whyNot;
    const bool ran = sandbox->run(
        [] {
            for (int family : {AF_INET, AF_INET6}) {
                SCOPED_TRACE(familyName(family));
                pf::OptError error;
                EXPECT_EQ(IcmpSocket::open(family, kIdentifier, error), nullptr);
                ASSERT_TRUE(error);
                EXPECT_EQ(error->domain(), pf::kPOSIXErrorDomain);
                EXPECT_TRUE(error->code() == EPERM || error->code() == EACCES) << error->code();
                const std::string suggestion
                    = error->userInfo().get(pf::kLocalizedRecoverySuggestionErrorKey).toString();
                EXPECT_NE(suggestion.find("net.ipv4.ping_group_range"), std::string::npos);
                EXPECT_NE(suggestion.find("cap_net_raw"), std::string::npos);
                EXPECT_FALSE(error->localizedDescription().empty());
            }
        },
        PingSandbox::Privileges::Drop, &whyNot);
    if (!ran)
        GTEST_SKIP() << "cannot run inside the namespace: " << whyNot;
}

TEST(IcmpSocket, AdoptedDescriptorIsReadAsGiven)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, pair), 0);
    auto socket = IcmpSocket::adopt(pair[0], AF_INET, IcmpSocket::Kind::Raw);
    const Data bytes {0x45, 0, 0, 28, 1, 2, 3, 4};
    ASSERT_EQ(::send(pair[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    const IcmpSocket::Received received = socket->receive();
    EXPECT_EQ(received.result, ssize_t(bytes.size()));
    EXPECT_EQ(received.datagram, bytes);
    ::close(pair[1]);
}
