// A sweep sends only through the link that holds the device's address. Each
// case builds a namespace of its own: en0 up with a default route to a
// gateway whose neighbour entry is fixed (so anything routed there really
// leaves on en0), and v8a holding the swept device's address. A packet
// socket on en0 shows whether any of the sweep's packets went that way.
#include "FrameTarget.h"

#include <LanScan/LNLANScanner.h>

#include <pf/testing/NetworkNamespace.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using pf::testing::NetworkNamespace;

namespace {

class Recorder : public LNLANScannerDelegate
{
public:
    std::atomic<int> failures {0};
    void lanScanDidFindNewDevice(const LNDevicePtr &) override { }
    void lanScanDidFinishScanningWithStatus(std::int32_t) override { }
    void lanScanDidFailedToScan() override { ++failures; }
};

// A non-blocking packet socket on one link of the calling thread's namespace.
int captureOn(const char *link)
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return -1;
    sockaddr_ll local {};
    local.sll_family = AF_PACKET;
    local.sll_protocol = htons(ETH_P_ALL);
    local.sll_ifindex = static_cast<int>(::if_nametoindex(link));
    if (local.sll_ifindex == 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Frames on the capture that concern 198.51.100.0/24: IPv4 to it, or ARP
// asking for one of its addresses.
int sweepFrames(int capture)
{
    int count = 0;
    std::uint8_t frame[2048];
    for (ssize_t n; (n = ::recv(capture, frame, sizeof frame, 0)) > 0;) {
        const std::uint8_t *target = frameTarget(frame, n);
        count += target && target[0] == 198 && target[1] == 51 && target[2] == 100;
    }
    return count;
}

const std::vector<std::string> kLan = {
    "link add en0 type veth peer name en0peer",
    "addr add 192.0.2.1/24 dev en0",
    "link set en0 up",
    "link set en0peer up",
    "neigh add 192.0.2.254 lladdr 02:00:00:00:00:fe dev en0 nud permanent",
    "route add default via 192.0.2.254 dev en0",
    "link add v8a type veth peer name v8b",
};

} // namespace

TEST(SweepLink, SweepNeverLeavesThroughAnotherLink)
{
    const struct
    {
        const char *name;
        std::vector<std::string> commands;
        // Words the refusal names; none when the sweep may go ahead.
        std::vector<std::string> refusal;
    } cases[] = {
        {"the device's link is down", {"addr add 198.51.100.3/24 dev v8a"}, {"v8a", "down"}},
        {"the subnet's route leaves through another link",
         {"addr add 198.51.100.3/24 dev v8a noprefixroute", "link set v8b up", "link set v8a up"},
         {"v8a", "en0", "198.51.100.0/24"}},
        {"part of the subnet is routed through another link",
         {"addr add 198.51.100.3/24 dev v8a", "link set v8b up", "link set v8a up",
          "route add 198.51.100.128/25 via 192.0.2.254 dev en0"},
         {"v8a", "en0"}},
        {"the address is on no link", {}, {"198.51.100.3"}},
        {"the device's link is up and holds the subnet's route",
         {"addr add 198.51.100.3/24 dev v8a", "link set v8b up", "link set v8a up"},
         {}},
        // Wired and wireless links to one LAN: the route prefers the other.
        {"the subnet's route leaves through another link on the same subnet",
         {"addr add 198.51.100.3/24 dev v8a noprefixroute", "addr add 198.51.100.4/24 dev v8b",
          "link set v8b up", "link set v8a up"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string whyNot;
        const auto space = NetworkNamespace::create(&whyNot);
        if (!space)
            GTEST_SKIP() << "no network namespace: " << whyNot;
        std::vector<std::string> commands = kLan;
        commands.insert(commands.end(), c.commands.begin(), c.commands.end());
        std::string failure;
        ASSERT_TRUE(space->setUp(commands, &failure)) << failure;

        // The scanner's threads are made on this thread, in the namespace.
        ASSERT_TRUE(space->run([&] {
            const int capture = captureOn("en0");
            ASSERT_GE(capture, 0);
            auto recorder = std::make_shared<Recorder>();
            auto scanner = LNLANScanner::create(recorder);
            auto device = std::make_shared<LNDevice>();
            device->setIpAddress(std::string("198.51.100.3"));
            device->setSubnetMask(std::string("255.255.255.0"));
            scanner->startWithLocalDevice(device);
            if (c.refusal.empty()) {
                EXPECT_EQ(recorder->failures, 0);
                EXPECT_TRUE(scanner->isScanning());
                EXPECT_FALSE(scanner->lastError());
            } else {
                EXPECT_EQ(recorder->failures, 1) << "before the start returns";
                EXPECT_FALSE(scanner->isScanning());
                const std::string reason
                    = scanner->lastError() ? scanner->lastError()->domain() : std::string();
                for (const std::string &word : c.refusal)
                    EXPECT_NE(reason.find(word), std::string::npos)
                        << "\"" << reason << "\" names " << word;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            scanner->stop();
            EXPECT_TRUE(
                scanner->queue()->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(5)));
            EXPECT_EQ(sweepFrames(capture), 0) << "no packet of the sweep on en0";
            ::close(capture);
            EXPECT_EQ(recorder->failures, c.refusal.empty() ? 0 : 1) << "one error, once";
        }));
    }
}
