/*
 * Checks the rule that maps an interface's type and display name to an icon name, and then that
 * each such name leads to a real image. The first test compares names alone and needs no Qt
 * application; the second loads images and creates one first.
 */
#include <CorvaneCommon/InterfaceIcons.h>

#include <pfui/Application.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(InterfaceIconsTest, TypeDecidesBeforeDisplayName)
{
    struct Row
    {
        std::optional<std::string> type;
        std::optional<std::string> displayName;
        const char *icon;
    };
    // A type of "Bridge", "IEEE80211" or "Bluetooth" wins even when the name points elsewhere, as
    // in "IEEE80211" with "Bluetooth PAN". For "Ethernet" or an empty type the name is searched,
    // and "THUNDERBOLT 2" and "bridge100" show that letter case does not matter.
    const Row rows[] = {
        {"Bridge", "Thunderbolt Bridge", BridgeIconName},
        {"Ethernet", "Thunderbolt Ethernet", ThunderboltIconName},
        {"IEEE80211", "Wi-Fi", WiFiIconName},
        {"IEEE80211", "Bluetooth PAN", WiFiIconName},
        {"Bluetooth", "Thunderbolt 1", BluetoothIconName},
        {"Ethernet", "Bluetooth PAN", BluetoothIconName},
        {"Ethernet", "bridge100", BridgeIconName},
        {std::string(), "THUNDERBOLT 2", ThunderboltIconName},
        {"Ethernet", "Ethernet", EthernetIconName},
        {"Ethernet", std::nullopt, EthernetIconName},
        {std::nullopt, std::nullopt, EthernetIconName},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type.value_or("<none>") + " / " + row.displayName.value_or("<none>"));
        EXPECT_STREQ(headerIconName(row.type, row.displayName), row.icon);
    }
}

TEST(InterfaceIconsTest, EveryHeaderIconIsAResourceOfTheLibrary)
{
    pfui::Application::ensureQtApplication();
    for (const char *name : {GlobeIconName, WiFiIconName, BluetoothIconName, ThunderboltIconName,
                             BridgeIconName, EthernetIconName}) {
        SCOPED_TRACE(name);
        // headerIcon() returns a named image even when none exists, so the resource is looked up
        // directly as well.
        EXPECT_FALSE(pfui::Image::named(name).isNull());
        const pfui::Image icon = headerIcon(name);
        EXPECT_EQ(icon.name(), name);
        EXPECT_EQ(icon.size(), QSizeF(20, 20));
    }
    // A name the program has no image for still names its stand-in.
    const pfui::Image missing = headerIcon("NoSuchIcon");
    EXPECT_EQ(missing.name(), "NoSuchIcon");
    EXPECT_EQ(missing.size(), QSizeF(32, 32));
}

} // namespace
