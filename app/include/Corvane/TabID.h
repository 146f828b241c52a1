#pragma once

#include <array>
#include <optional>
#include <string_view>

// The seven tabs of the main window, in tab order. The raw value is the
// identifier of the tab item in the interface file "Main".
enum class TabID { NetworkInfo, Ping, GeoIP, Whois, NSLookup, Dig, LANScanner };

inline constexpr std::array<TabID, 7> AllTabIDs
    = {TabID::NetworkInfo, TabID::Ping, TabID::GeoIP,     TabID::Whois,
       TabID::NSLookup,    TabID::Dig,  TabID::LANScanner};

std::string_view rawValue(TabID tab);
std::optional<TabID> tabIDFromRawValue(std::string_view raw);
// The hand-off activity type of the tab's screen.
std::string_view activityType(TabID tab);
// The tab whose activity type this is; nullopt for any other text.
std::optional<TabID> tabIDForActivityType(std::string_view type);
