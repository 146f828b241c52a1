/*
 * Pins down what a device derives from its stored values: the category guessed from its host name,
 * equality and hash, and the texts shown for missing values. Each test builds its own devices and
 * shares nothing with the others.
 */
#include <LanScan/LNDevice.h>

#include <gtest/gtest.h>

#include <unordered_set>

TEST(LNDevice, CategoryFromHostName)
{
    // Matching ignores case and finds a word inside a longer name. Where several words fit, one
    // wins by precedence: "imac-and-macbook" is an imac, not a macbook. A name that fits nothing,
    // an empty name and no name at all give no category.
    const struct
    {
        const char *hostname;
        std::optional<std::string> category;
    } cases[] = {
        {"Living-Room-AppleTV", "appletv"},
        {"ANDROID-1234", "android"},
        {"myap-2", "router"},
        {"printer", std::nullopt},
        {"imac-and-macbook", "imac"},
        {"my-MacBook-Pro", "macbook"},
        {"mac-pc", "computer"},
        {"DESKTOP-WINDOWS", "windows"},
        {"debian-server", "linux"},
        {"Apple TV", "appletv"},
        {"apple-tv", "appletv"},
        {"Johns-iPhone", "iphone"},
        {"ipad", "ipad"},
        {"home-router", "router"},
        {"cable-modem", "modem"},
        {"office-pc", "computer"},
        {"access point 3", "router"},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hostname);
        LNDevice device;
        device.setHostname(std::string(c.hostname));
        EXPECT_EQ(device.category(), c.category);
    }
    EXPECT_EQ(LNDevice().category(), std::nullopt);
}

TEST(LNDevice, EqualAndHashedByAddressAlone)
{
    LNDevice a;
    a.setIpAddress("192.168.1.5");
    a.setMacAddress("AA:BB:CC:DD:EE:01");
    LNDevice b;
    b.setIpAddress("192.168.1.5");
    b.setMacAddress("AA:BB:CC:DD:EE:02");
    LNDevice c;
    c.setIpAddress("192.168.1.6");
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == c);
    // The set holds only a, yet finds b, whose MAC address differs: equal devices must also hash
    // alike, or lookups in hashed containers would miss them.
    const std::unordered_set<LNDevice> set {a};
    EXPECT_EQ(set.count(b), 1u);
    EXPECT_EQ(set.count(c), 0u);
}

TEST(LNDevice, LabelsOfMissingValues)
{
    LNDevice device;
    EXPECT_EQ(device.macAddressLabel(), "N/A");
    EXPECT_EQ(device.brand(), "");
    device.setBrand("Acme");
    EXPECT_EQ(device.brand(), "Acme");
    device.setBrand(std::nullopt);
    EXPECT_EQ(device.brand(), "");
    device.setMacAddress("A4:83:E7:01:02:03");
    EXPECT_EQ(device.macAddressLabel(), "A4:83:E7:01:02:03");
    EXPECT_FALSE(device.isLocalDevice());
}
