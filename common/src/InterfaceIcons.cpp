/*
 * Chooses an interface's icon name by searching its lowercased type and display name for known
 * words, then turns a name into an image that is usable even when no picture is found.
 */
#include <CorvaneCommon/InterfaceIcons.h>

#include <pf/Strings.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr double MissingIconSide = 32.0;

std::string lowered(const std::optional<std::string> &text)
{
    return pf::str::asciiLower(text.value_or(std::string()));
}

bool contains(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

const char *headerIconName(const std::optional<std::string> &type,
                           const std::optional<std::string> &displayName)
{
    const std::string typeText = lowered(type);
    const std::string name = lowered(displayName);
    // The order decides: type "Bridge" named "Thunderbolt Bridge" gets the bridge icon, but with
    // type "Ethernet" the name decides and Thunderbolt wins.
    if (!typeText.empty()) {
        if (contains(typeText, "bridge"))
            return BridgeIconName;
        if (contains(typeText, "bluetooth"))
            return BluetoothIconName;
        if (contains(typeText, "ieee80211"))
            return WiFiIconName;
    }
    if (!name.empty()) {
        if (contains(name, "thunderbolt"))
            return ThunderboltIconName;
        if (contains(name, "bluetooth"))
            return BluetoothIconName;
        if (contains(name, "bridge"))
            return BridgeIconName;
    }
    return EthernetIconName;
}

pfui::Image headerIcon(const std::string &name)
{
    pfui::Image image = pfui::Image::named(name);
    if (image)
        return image;
    // The blank image measures 32 by 32, so layouts still get a size.
    image = pfui::Image::withSize(QSizeF(MissingIconSide, MissingIconSide));
    image.setName(name);
    return image;
}
