/*
 * Checks which interface counts as the local device, inside a network namespace with its own
 * links, addresses and routes. The helper stores or clears the preferred interface, then looks the
 * device up from within the namespace. The one test builds on its own state, with no default route
 * first, then one through lan0, then one through lo, so its steps must keep their order.
 */
#include <LanScan/LANProperties.h>

#include <pf/UserDefaults.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/ProcessTemporaryDirectory.h>

#include <gtest/gtest.h>

namespace {

class LANPropertiesTest : public pf::testing::NamespaceTest
{
protected:
    static void SetUpTestSuite()
    {
        // Preferences go to a directory of this process, so storing a preferred interface leaves
        // the user's own settings alone.
        pf::UserDefaults::setStorageDirectory(
            pf::testing::makeProcessTemporaryDirectory("corvane-lan-defaults"));
    }

    // The local device as a thread inside the namespace sees it, with the
    // preferred interface stored (or not).
    std::string localDevice(const std::optional<std::string> &preferred)
    {
        auto &defaults = pf::UserDefaults::standardUserDefaults();
        if (preferred)
            defaults.setObject(LANProperties::kPreferredInterfaceKey, *preferred);
        else
            defaults.removeObjectForKey(LANProperties::kPreferredInterfaceKey);
        LNDevicePtr device;
        // Outside the namespace the lookup would see the host's interfaces instead; the device
        // comes back through the captured reference.
        EXPECT_TRUE(m_namespace->run([&] { device = LANProperties::localIPAddress(); }));
        if (!device)
            return "none";
        EXPECT_TRUE(device->isLocalDevice());
        EXPECT_TRUE(device->hostname());
        return device->ipAddress().value_or("") + "/" + device->subnetMask().value_or("");
    }
};

} // namespace

TEST_F(LANPropertiesTest, PreferredInterfaceThenDefaultRouteNeverLoopback)
{
    // lan0 gets two addresses in one subnet, wlan1 a /16, and eth9 is up without an address, to
    // stand for a preference that cannot be met.
    setUpOrFail({"link add lan0 type veth peer name lan0p", "link set lan0p up", "link set lan0 up",
                 "addr add 10.0.0.5/24 dev lan0", "addr add 10.0.0.9/24 dev lan0",
                 "link add wlan1 type veth peer name wlan1p", "link set wlan1 up",
                 "addr add 172.16.4.2/16 dev wlan1", "link add eth9 type veth peer name eth9p",
                 "link set eth9 up"});
    EXPECT_EQ(localDevice(std::nullopt), "none") << "no default route yet";
    EXPECT_EQ(localDevice(std::string("lo")), "none");
    setUpOrFail({"route add default via 10.0.0.1 dev lan0"});
    const struct
    {
        const char *name;
        std::optional<std::string> preferred;
        const char *expected;
    } cases[] = {
        {"default route, its last address", std::nullopt, "10.0.0.9/255.255.255.0"},
        {"preferred interface", std::string("wlan1"), "172.16.4.2/255.255.0.0"},
        {"preferred without IPv4", std::string("eth9"), "10.0.0.9/255.255.255.0"},
        {"preferred that does not exist", std::string("en0"), "10.0.0.9/255.255.255.0"},
        {"loopback is never swept", std::string("lo"), "10.0.0.9/255.255.255.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(localDevice(c.preferred), c.expected);
    }
    // With no preference stored, the default route now leads to lo, which must be turned down on
    // this path too.
    setUpOrFail({"route del default", "route add default dev lo"});
    EXPECT_EQ(localDevice(std::nullopt), "none");
}
