#pragma once

#include <pfui/Image.h>

#include <optional>
#include <string>

// The header icons of network interfaces, images of both programs.
inline constexpr const char *GlobeIconName = "GlobeIcon";
inline constexpr const char *WiFiIconName = "WiFiIcon";
inline constexpr const char *BluetoothIconName = "BluetoothIcon";
inline constexpr const char *ThunderboltIconName = "ThunderboltIcon";
inline constexpr const char *BridgeIconName = "BridgeIcon";
inline constexpr const char *EthernetIconName = "EthernetIcon";

// The name of the icon of an interface with this interface type and
// display name. The type decides first (bridge, Bluetooth, Wi-Fi); only a
// type that says none of these lets the name decide (Thunderbolt,
// Bluetooth, bridge); Ethernet otherwise.
const char *headerIconName(const std::optional<std::string> &type,
                           const std::optional<std::string> &displayName);

// The image of that name; an empty picture carrying the name when the
// program has none, so screens still tell their icons apart.
pfui::Image headerIcon(const std::string &name);
