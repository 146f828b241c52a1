#pragma once

#include "pf/PlatformExport.h"

#include "pf/WiFiEventType.h"
#include "pf/WiFiInterfaceState.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pf {

// Reads the kernel's nl80211 messages into WiFiInterfaceState. Each apply
// function takes one whole generic-netlink message (netlink header,
// generic header, attributes) and fills the fields that kind of reply
// carries. Input is untrusted: a message whose header or attributes run
// past its bytes, or an attribute too short for its type, is refused as a
// whole (false), and nothing else is touched.
class PF_EXPORT Nl80211StateParser
{
public:
    using Bytes = std::span<const std::uint8_t>;

    // NL80211_CMD_NEW_INTERFACE (reply to GET_INTERFACE): name, index,
    // mode, hardware address, network name, channel, width, transmit power.
    static bool applyInterface(Bytes message, WiFiInterfaceState &state);
    // NL80211_CMD_NEW_SCAN_RESULTS (one BSS of a GET_SCAN dump). Only the BSS
    // the interface is associated with (or joined, in IBSS mode) is taken:
    // BSSID, security, and the signal when the station reading lacks one.
    // Returns whether this was that BSS.
    static bool applyBss(Bytes message, WiFiInterfaceState &state);
    // NL80211_CMD_NEW_STATION (the access point's station entry): signal,
    // transmit rate and, from the rate's kind, the PHY mode.
    static bool applyStation(Bytes message, WiFiInterfaceState &state);
    // NL80211_CMD_NEW_SURVEY_RESULTS: the noise of the channel in use.
    // Returns whether this was the channel in use.
    static bool applySurvey(Bytes message, WiFiInterfaceState &state);
    // NL80211_CMD_GET_REG reply: the regulatory country.
    static bool applyRegulatory(Bytes message, WiFiInterfaceState &state);

    // An event from the "mlme", "config" or "regulatory" groups: what it
    // changes, and for which interface (index, and name when the message
    // carries it). nullopt for messages that change nothing shown.
    struct Event
    {
        std::vector<WiFiEventType> types;
        int interfaceIndex = 0;
        std::optional<std::string> interfaceName;
    };
    static std::optional<Event> parseEvent(Bytes message);

    // The tables from nl80211's values to ours. A value with no counterpart
    // gives the Unknown (or Other) value.
    static WiFiInterfaceMode interfaceModeFor(std::uint32_t nl80211IfType);
    static WiFiChannelWidth channelWidthFor(std::uint32_t nl80211ChannelWidth);
    static WiFiChannelBand bandForFrequency(std::uint32_t megahertz);
    static long channelForFrequency(std::uint32_t megahertz);
    // From a BSS's information elements (RSN and vendor WPA elements) and
    // its capability field (the privacy bit).
    static WiFiSecurity securityFor(Bytes informationElements, std::uint16_t capability);
    // mBm (hundredths of dBm) to whole milliwatts.
    static long milliwattsForMbm(std::int32_t mbm);
};

} // namespace pf
