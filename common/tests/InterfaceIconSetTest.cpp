#include <CorvaneCommon/InterfaceIconSet.h>
#include <CorvaneCommon/InterfaceIcons.h>

#include <pfui/Application.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

KRInterface interfaceOf(const std::optional<std::string> &type,
                        const std::optional<std::string> &displayName)
{
    KRInterface interface;
    interface.setBsdName("en0");
    interface.setType(type);
    interface.setDisplayName(displayName);
    return interface;
}

TEST(InterfaceIconSetTest, EachInterfaceKindGetsItsOwnLoadedImage)
{
    pfui::Application::ensureQtApplication();
    const InterfaceIconSet icons;
    struct Row
    {
        std::optional<std::string> type;
        std::optional<std::string> displayName;
        const char *image;
    };
    // The type settles the first three rows. The "Ethernet" rows turn on the display name:
    // "Thunderbolt 1" and "bridge0" get their own icons, and a plain name or no data at all ends
    // at the Ethernet icon.
    const Row rows[] = {
        {"IEEE80211", "Wi-Fi", WiFiIconName},
        {"Bluetooth", "Bluetooth PAN", BluetoothIconName},
        {"Bridge", "Thunderbolt Bridge", BridgeIconName},
        {"Ethernet", "Thunderbolt 1", ThunderboltIconName},
        {"Ethernet", "bridge0", BridgeIconName},
        {"Ethernet", "Ethernet", EthernetIconName},
        {std::nullopt, std::nullopt, EthernetIconName},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type.value_or("<none>") + " / " + row.displayName.value_or("<none>"));
        const pfui::Image &image = icons.imageForInterface(interfaceOf(row.type, row.displayName));
        EXPECT_EQ(image.name(), row.image);
        // The program's own picture, not the stand-in for a missing one.
        EXPECT_EQ(image.size(), QSizeF(20, 20));
    }
    EXPECT_EQ(icons.internet().name(), GlobeIconName);
    EXPECT_EQ(icons.wifi().name(), WiFiIconName);
}

TEST(InterfaceIconSetTest, TemplateRenderingReachesEveryImageOfTheSet)
{
    pfui::Application::ensureQtApplication();
    InterfaceIconSet icons;
    icons.setTemplate(true);
    // The two lookups differ for "Ethernet" only: "Thunderbolt 1" leads to the Thunderbolt image
    // and no name to the Ethernet one. Without the pair, one of the two would go unchecked.
    for (const char *type : {"IEEE80211", "Bluetooth", "Bridge", "Ethernet"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(icons.imageForInterface(interfaceOf(type, "Thunderbolt 1")).isTemplate());
        EXPECT_TRUE(icons.imageForInterface(interfaceOf(type, std::nullopt)).isTemplate());
    }
    EXPECT_TRUE(icons.internet().isTemplate());
    icons.setTemplate(false);
    EXPECT_FALSE(icons.imageForInterface(interfaceOf("Ethernet", "Ethernet")).isTemplate());
}

} // namespace
