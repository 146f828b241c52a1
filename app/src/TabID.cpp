/*
 * Maps each tab to its raw name and its activity type, and back, through one constant table. Going
 * from a tab indexes the table directly; going from a text searches it and gives nullopt when
 * nothing matches.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/TabID.h>

namespace {

struct TabEntry
{
    TabID tab;
    std::string_view raw;
    std::string_view activityType;
};

// Entries must stand in the order of the TabID values, because rawValue and activityType use the
// value as an index.
constexpr std::array<TabEntry, 7> Tabs = {{
    {TabID::NetworkInfo, "NetworkInfo", NetworkInfoActivityType},
    {TabID::Ping, "Ping", PingActivityType},
    {TabID::GeoIP, "GeoIP", GeoIPActivityType},
    {TabID::Whois, "Whois", WhoisActivityType},
    {TabID::NSLookup, "NSLookup", NSLookupActivityType},
    {TabID::Dig, "Dig", DigActivityType},
    {TabID::LANScanner, "LANScanner", LANScannerActivityType},
}};

} // namespace

std::string_view rawValue(TabID tab)
{
    return Tabs[static_cast<std::size_t>(tab)].raw;
}

std::optional<TabID> tabIDFromRawValue(std::string_view raw)
{
    // The match is exact, including case: "Ping" is found, "ping" is not.
    for (const auto &entry : Tabs)
        if (entry.raw == raw)
            return entry.tab;
    return std::nullopt;
}

std::string_view activityType(TabID tab)
{
    return Tabs[static_cast<std::size_t>(tab)].activityType;
}

std::optional<TabID> tabIDForActivityType(std::string_view type)
{
    // In tab order: the first equal type gives the tab.
    for (const auto &entry : Tabs)
        if (entry.activityType == type)
            return entry.tab;
    return std::nullopt;
}
