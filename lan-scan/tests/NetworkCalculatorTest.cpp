/*
 * Checks how an address and a mask become the list of hosts to sweep. NetworkCalculator offers
 * that list in two forms, as texts from getAllHostsForIP and as a first address and count from
 * hostRange, and the first test holds them to the same addresses in the same order. The second
 * covers which texts pass as addresses and the 32-digit binary form. The third goes through
 * LNLANScanner::hostsToSweep, which takes both values from a device and limits the size of the
 * sweep.
 */
#include <LanScan/LNLANScanner.h>
#include <LanScan/NetworkCalculator.h>

#include <gtest/gtest.h>

namespace {

// A refused address or mask comes back as an empty list. The callers can still tell, because they
// expect at least one host.
std::vector<std::string> hosts(const std::string &address, const std::string &mask)
{
    return NetworkCalculator::getAllHostsForIP(address, mask).value_or(std::vector<std::string> {});
}

} // namespace

TEST(NetworkCalculator, HostListsOfSubnets)
{
    struct Case
    {
        const char *address;
        const char *mask;
        std::size_t count;
        const char *first;
        const char *last;
    };
    const Case cases[] = {
        {"192.168.1.37", "255.255.255.0", 254, "192.168.1.1", "192.168.1.254"},
        {"10.0.0.5", "255.255.255.252", 2, "10.0.0.5", "10.0.0.6"},
        {"172.16.5.9", "255.255.0.0", 65534, "172.16.0.1", "172.16.255.254"},
        {"192.0.2.1", "255.255.255.240", 14, "192.0.2.1", "192.0.2.14"},
        // Fewer than two host bits: the pair of a /31, the address of a /32.
        {"10.0.0.5", "255.255.255.254", 2, "10.0.0.4", "10.0.0.5"},
        {"10.0.0.4", "255.255.255.254", 2, "10.0.0.4", "10.0.0.5"},
        {"10.0.0.5", "255.255.255.255", 1, "10.0.0.5", "10.0.0.5"},
        // The mask counts bit by bit: the first and last host follow it.
        {"192.168.1.37", "255.255.0.255", 65280, "192.168.0.37", "192.168.255.36"},
        // A part without digits reads as 0.
        {"a.b.c.d", "255.255.255.252", 2, "0.0.0.1", "0.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.mask);
        const auto list = hosts(c.address, c.mask);
        ASSERT_EQ(list.size(), c.count);
        EXPECT_EQ(list.front(), c.first);
        EXPECT_EQ(list.back(), c.last);
        // The range a sweep walks holds the very same addresses.
        const auto range = NetworkCalculator::hostRange(c.address, c.mask);
        ASSERT_TRUE(range);
        // Equal counts come first, so the loop below compares the whole of both forms. ASSERT
        // inside the loop stops at the first difference instead of reporting up to 65534 of them.
        ASSERT_EQ(range->count, c.count);
        for (std::size_t i = 0; i < list.size(); ++i)
            ASSERT_EQ(NetworkCalculator::addressText(range->first + std::uint32_t(i)), list[i]);
    }
    EXPECT_FALSE(NetworkCalculator::hostRange("10.0.0.1", "255.255.255"));
    const auto slash24 = hosts("192.168.1.37", "255.255.255.0");
    EXPECT_TRUE(std::is_sorted(slash24.begin(), slash24.end(), [](auto &a, auto &b) {
        return NetworkCalculator::ipToBinary(a) < NetworkCalculator::ipToBinary(b);
    }));
    EXPECT_NE(std::find(slash24.begin(), slash24.end(), "192.168.1.37"), slash24.end());
}

TEST(NetworkCalculator, ValidityAndBits)
{
    // An address needs exactly four parts, none above 255 or negative. Parts are read leniently:
    // letters, an empty part and trailing characters pass, so a valid result does not mean a
    // strict dotted quad.
    const struct
    {
        const char *text;
        bool valid;
    } cases[] = {
        {"192.168.1.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
        {"a.b.c.d", true},     {"256.1.1.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false},  {"-1.2.3.4", false},  {"1.2.3.99999999999", false},
        {"", false},           {"1..2.3", true},     {"10.0.0.1x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NetworkCalculator::isValidIPAddress(c.text), c.valid);
        EXPECT_EQ(NetworkCalculator::getAllHostsForIP(c.text, "255.255.255.0").has_value(),
                  c.valid);
    }
    EXPECT_FALSE(NetworkCalculator::getAllHostsForIP("10.0.0.1", "255.255.255").has_value());

    EXPECT_EQ(NetworkCalculator::print01(5), "00000101");
    EXPECT_EQ(NetworkCalculator::print01(0), "00000000");
    EXPECT_EQ(NetworkCalculator::print01(255), "11111111");
    EXPECT_EQ(NetworkCalculator::binaryToIP(NetworkCalculator::ipToBinary("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(NetworkCalculator::ipToBinary("128.0.0.1").size(), 32u);
    EXPECT_EQ(NetworkCalculator::increaseBit(NetworkCalculator::ipToBinary("10.0.0.255")),
              "10.0.1.0");
    // The carry never reaches the first bit.
    EXPECT_EQ(NetworkCalculator::increaseBit(NetworkCalculator::ipToBinary("127.255.255.255")),
              "0.0.0.0");
    // The first bit keeps its value of 1 while the 31 bits after it roll over to 0.
    EXPECT_EQ(NetworkCalculator::increaseBit(NetworkCalculator::ipToBinary("255.255.255.255")),
              "128.0.0.0");
}

// The scanner's own bound: a subnet wider than a /16 is swept as the /16
// around the device's address, non-contiguous masks included.
TEST(NetworkCalculator, SweepsAreBoundedToTheSixteenBitSubnet)
{
    const struct
    {
        const char *address;
        const char *mask;
        std::size_t count;
        const char *first;
        const char *last;
    } cases[] = {
        {"10.20.30.40", "255.0.0.0", 65534, "10.20.0.1", "10.20.255.254"},
        {"192.0.2.1", "0.255.255.255", 65534, "192.0.0.1", "192.0.255.254"},
        {"172.16.5.9", "255.255.0.0", 65534, "172.16.0.1", "172.16.255.254"},
        {"192.168.1.37", "255.255.255.0", 254, "192.168.1.1", "192.168.1.254"},
        {"10.0.0.5", "255.255.255.255", 1, "10.0.0.5", "10.0.0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + c.mask);
        LNDevice device;
        device.setIpAddress(c.address);
        device.setSubnetMask(c.mask);
        const auto list = LNLANScanner::hostsToSweep(device);
        ASSERT_TRUE(list);
        ASSERT_EQ(list->size(), c.count);
        EXPECT_EQ(list->front(), c.first);
        EXPECT_EQ(list->back(), c.last);
    }
    // An address alone gives no list, and neither does a mask with five parts.
    LNDevice inactive;
    inactive.setIpAddress("192.0.2.1");
    EXPECT_FALSE(LNLANScanner::hostsToSweep(inactive));
    inactive.setSubnetMask("255.255.255.0.0");
    EXPECT_FALSE(LNLANScanner::hostsToSweep(inactive));
}
