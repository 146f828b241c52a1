/*
 * Turns raw nl80211 netlink messages into fields of a WiFiInterfaceState, or into events. Each
 * apply method copies its bytes into aligned storage, has libnl split and check the attributes
 * against the policies, and then writes the fields it found; when it returns false the state is
 * untouched. The messages build on one another through that state: applyStation() reads the band
 * that applyInterface() set, and applyBss() fills in the signal only where none is known. The
 * static functions at the end are plain conversions that hold no state.
 */
#include "pf/Nl80211StateParser.h"

#include "pf/Strings.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

namespace pf {

namespace {

using Bytes = Nl80211StateParser::Bytes;

// A MAC attribute shorter than this is refused by the policies; macText() relies on that and reads
// six bytes without a check of its own.
constexpr std::size_t kMacLength = 6;
constexpr std::size_t kMaxSsidLength = 32;

// libnl works on a message it can address as a struct; the bytes handed to
// us may sit anywhere, so they are copied into aligned storage first.
class AlignedMessage
{
public:
    // Rounds up to whole 8-byte words: 21 bytes give (21 + 7) / 8 = 3 words, or 24 bytes. The
    // attribute pointers from parseTop() point into this storage, so the message must outlive
    // them.
    explicit AlignedMessage(Nl80211StateParser::Bytes bytes)
        : m_storage((bytes.size() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t))
    {
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!bytes.empty())
            std::memcpy(m_storage.data(), bytes.data(), bytes.size());
        // The true byte count, not the rounded one, so that header() doesn't take the padding for
        // message content.
        m_size = bytes.size();
    }

    // The header, when the message is whole: long enough for both headers
    // and not claiming more bytes than it has.
    nlmsghdr *header()
    {
        if (m_size < NLMSG_HDRLEN + GENL_HDRLEN)
            return nullptr;
        auto *hdr = reinterpret_cast<nlmsghdr *>(m_storage.data());
        // The length in the message is checked from both sides, since libnl trusts it when walking
        // the attributes. Bytes beyond the claimed length are allowed and ignored.
        if (hdr->nlmsg_len < NLMSG_HDRLEN + GENL_HDRLEN || hdr->nlmsg_len > m_size)
            return nullptr;
        return hdr;
    }

private:
    std::vector<std::uint64_t> m_storage;
    std::size_t m_size = 0;
};

// The attributes we read, each with the type libnl checks its length
// against. Attributes not listed are passed over unread.
struct Policies
{
    // Each table is indexed directly by attribute number, hence the size of the highest number
    // plus one. The braces zero the entries, and a zero entry asks for no check.
    std::array<nla_policy, NL80211_ATTR_MAX + 1> top {};
    std::array<nla_policy, NL80211_BSS_MAX + 1> bss {};
    std::array<nla_policy, NL80211_STA_INFO_MAX + 1> station {};
    std::array<nla_policy, NL80211_RATE_INFO_MAX + 1> rate {};
    std::array<nla_policy, NL80211_SURVEY_INFO_MAX + 1> survey {};

    Policies()
    {
        for (int attr : {NL80211_ATTR_IFINDEX, NL80211_ATTR_IFTYPE, NL80211_ATTR_WIPHY,
                         NL80211_ATTR_WIPHY_FREQ, NL80211_ATTR_CHANNEL_WIDTH,
                         NL80211_ATTR_WIPHY_TX_POWER_LEVEL})
            top[attr].type = NLA_U32;
        // For a string, libnl also insists on a closing zero byte, which the later
        // nla_get_string() calls depend on.
        top[NL80211_ATTR_IFNAME].type = NLA_STRING;
        top[NL80211_ATTR_REG_ALPHA2].type = NLA_STRING;
        top[NL80211_ATTR_MAC].minlen = kMacLength;
        top[NL80211_ATTR_BSS].type = NLA_NESTED;
        top[NL80211_ATTR_STA_INFO].type = NLA_NESTED;
        top[NL80211_ATTR_SURVEY_INFO].type = NLA_NESTED;

        bss[NL80211_BSS_BSSID].minlen = kMacLength;
        bss[NL80211_BSS_FREQUENCY].type = NLA_U32;
        bss[NL80211_BSS_CAPABILITY].type = NLA_U16;
        bss[NL80211_BSS_SIGNAL_MBM].type = NLA_U32;
        bss[NL80211_BSS_STATUS].type = NLA_U32;

        station[NL80211_STA_INFO_SIGNAL].type = NLA_U8;
        station[NL80211_STA_INFO_TX_BITRATE].type = NLA_NESTED;

        rate[NL80211_RATE_INFO_BITRATE].type = NLA_U16;
        rate[NL80211_RATE_INFO_BITRATE32].type = NLA_U32;
        for (int attr : {NL80211_RATE_INFO_MCS, NL80211_RATE_INFO_VHT_MCS, NL80211_RATE_INFO_HE_MCS,
                         NL80211_RATE_INFO_EHT_MCS})
            rate[attr].type = NLA_U8;

        survey[NL80211_SURVEY_INFO_FREQUENCY].type = NLA_U32;
        survey[NL80211_SURVEY_INFO_NOISE].type = NLA_U8;
        survey[NL80211_SURVEY_INFO_IN_USE].type = NLA_FLAG;
    }
};

const Policies &policies()
{
    // Built once on first use and const from then on, so parsers on several threads can share it.
    static const Policies instance;
    return instance;
}

using TopAttributes = std::array<nlattr *, NL80211_ATTR_MAX + 1>;

// Parses the top-level attributes; false for a malformed message.
bool parseTop(AlignedMessage &message, TopAttributes &tb, std::uint8_t *command = nullptr)
{
    nlmsghdr *hdr = message.header();
    if (!hdr)
        return false;
    tb.fill(nullptr);
    if (genlmsg_parse(hdr, 0, tb.data(), NL80211_ATTR_MAX, policies().top.data()) < 0)
        return false;
    if (command)
        *command = genlmsg_hdr(hdr)->cmd;
    return true;
}

// A missing attribute gives false with every entry null, so callers need no check of their own
// before asking for a nested set. N is the table size, hence N - 1 as the highest attribute
// number.
template<std::size_t N>
bool parseNested(nlattr *attribute, std::array<nlattr *, N> &tb, const nla_policy *policy)
{
    tb.fill(nullptr);
    return attribute && nla_parse_nested(tb.data(), N - 1, attribute, policy) == 0;
}

std::string macText(const nlattr *attribute)
{
    const auto *bytes = static_cast<const std::uint8_t *>(nla_data(attribute));
    return str::format("%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3],
                       bytes[4], bytes[5]);
}

std::int32_t signedU32(const nlattr *attribute)
{
    // Netlink carries these signed values in unsigned attributes; the cast restores the sign, so
    // 0xffffe5d4 becomes -6700.
    return static_cast<std::int32_t>(nla_get_u32(attribute));
}

long signedU8(const nlattr *attribute)
{
    // The step through int8_t is what makes the value negative: the byte 0xc4 is 196 unsigned and
    // -60 here.
    return static_cast<std::int8_t>(nla_get_u8(attribute));
}

// A linear search in which the first match wins. The fallback covers values a newer kernel may
// send that the table doesn't know.
template<typename From, typename To, std::size_t N>
To lookup(const std::array<std::pair<From, To>, N> &table, From value, To fallback)
{
    for (const auto &[from, to] : table) {
        if (from == value)
            return to;
    }
    return fallback;
}

// An explicitly unspecified type maps to None, whereas a type missing here becomes Other through
// the fallback in interfaceModeFor().
constexpr std::array<std::pair<std::uint32_t, WiFiInterfaceMode>, 13> kInterfaceModes = {{
    {NL80211_IFTYPE_UNSPECIFIED, WiFiInterfaceMode::None},
    {NL80211_IFTYPE_STATION, WiFiInterfaceMode::Station},
    {NL80211_IFTYPE_ADHOC, WiFiInterfaceMode::IBSS},
    {NL80211_IFTYPE_AP, WiFiInterfaceMode::HostAP},
    {NL80211_IFTYPE_AP_VLAN, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_WDS, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_MONITOR, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_MESH_POINT, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_P2P_CLIENT, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_P2P_GO, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_P2P_DEVICE, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_OCB, WiFiInterfaceMode::Other},
    {NL80211_IFTYPE_NAN, WiFiInterfaceMode::Other},
}};

// 80+80 MHz has no single width to name, and the narrow and S1G widths
// have none either.
constexpr std::array<std::pair<std::uint32_t, WiFiChannelWidth>, 14> kChannelWidths = {{
    {NL80211_CHAN_WIDTH_20_NOHT, WiFiChannelWidth::Width20MHz},
    {NL80211_CHAN_WIDTH_20, WiFiChannelWidth::Width20MHz},
    {NL80211_CHAN_WIDTH_40, WiFiChannelWidth::Width40MHz},
    {NL80211_CHAN_WIDTH_80, WiFiChannelWidth::Width80MHz},
    {NL80211_CHAN_WIDTH_80P80, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_160, WiFiChannelWidth::Width160MHz},
    {NL80211_CHAN_WIDTH_5, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_10, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_1, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_2, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_4, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_8, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_16, WiFiChannelWidth::Unknown},
    {NL80211_CHAN_WIDTH_320, WiFiChannelWidth::Unknown},
}};

// Frequencies in MHz, both ends included. The ranges don't overlap, so their order in the table
// has no effect.
struct BandRange
{
    std::uint32_t first;
    std::uint32_t last;
    WiFiChannelBand band;
};
// 60 GHz channels (and anything else) have no band value.
constexpr std::array<BandRange, 3> kBands = {{
    {2401, 2495, WiFiChannelBand::Band2GHz},
    {4910, 5895, WiFiChannelBand::Band5GHz},
    {5925, 7125, WiFiChannelBand::Band6GHz},
}};

// Suite selectors of the key-management (AKM) lists.
enum class Akm { None, Psk, Dot1x, Sae, SuiteB, Owe, Other };

// A selector is a three-byte organisation code followed by a type byte, read as one big-endian
// number: the bytes 00 0f ac 08 give 0x000fac08, SAE. A selector not listed becomes Other, and
// then securityOf() answers Unknown for the whole network.
constexpr std::array<std::pair<std::uint32_t, Akm>, 15> kRsnAkms = {{
    {0x000fac01, Akm::Dot1x}, // 802.1X
    {0x000fac02, Akm::Psk}, // PSK
    {0x000fac03, Akm::Dot1x}, // FT over 802.1X
    {0x000fac04, Akm::Psk}, // FT with PSK
    {0x000fac05, Akm::Dot1x}, // 802.1X with SHA-256
    {0x000fac06, Akm::Psk}, // PSK with SHA-256
    {0x000fac08, Akm::Sae}, // SAE
    {0x000fac09, Akm::Sae}, // FT with SAE
    {0x000fac0b, Akm::SuiteB}, // Suite B
    {0x000fac0c, Akm::SuiteB}, // Suite B 192-bit
    {0x000fac0d, Akm::SuiteB}, // FT over 802.1X, SHA-384
    {0x000fac12, Akm::Owe}, // OWE
    {0x000fac13, Akm::Psk}, // FT with PSK, SHA-384
    {0x000fac14, Akm::Psk}, // PSK with SHA-384
    {0x000fac18, Akm::Sae}, // SAE with group-dependent hash
}};
// The older WPA element numbers its types under a different organisation code, so the two tables
// can't be merged.
constexpr std::array<std::pair<std::uint32_t, Akm>, 2> kWpaAkms = {{
    {0x0050f201, Akm::Dot1x},
    {0x0050f202, Akm::Psk},
}};

// What one element offers. Several flags can be set together, as a network may accept both PSK and
// SAE. The present flag says that the element was there, even if its body could not be read to the
// end.
struct AkmSet
{
    bool present = false;
    bool psk = false;
    bool dot1x = false;
    bool sae = false;
    bool suiteB = false;
    bool owe = false;
    bool other = false;
};

std::uint32_t bigEndian32(const std::uint8_t *p)
{
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int and shifted
    // by 24, would run into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | p[3];
}

std::uint16_t littleEndian16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Reads the AKM list of an RSN or WPA element body: version, group cipher,
// pairwise cipher list, AKM list. A body that ends before its AKM list, or
// an empty list, names no key management we could show: "other".
template<std::size_t N>
AkmSet readAkms(Bytes body, const std::array<std::pair<std::uint32_t, Akm>, N> &table)
{
    AkmSet set;
    set.present = true;
    // The list has no fixed offset, as the pairwise ciphers before it vary in number. With one
    // cipher the position goes from 6 to 6 + 2 + 4 = 12, where the AKM count stands, and the
    // selectors start at 14.
    std::size_t pos = 2 + 4; // version, group cipher
    if (body.size() < pos + 2) {
        set.other = true;
        return set;
    }
    // Counts are little-endian, though the selectors are compared in big-endian order. A huge
    // count only moves the position past the end, which the next size check catches.
    pos += 2 + 4 * std::size_t(littleEndian16(body.data() + pos));
    if (body.size() < pos + 2) {
        set.other = true;
        return set;
    }
    const std::size_t count = littleEndian16(body.data() + pos);
    pos += 2;
    // Bounded by the body as well as by the count, since the count comes from the air and may
    // promise more selectors than there are.
    for (std::size_t i = 0; i < count && pos + 4 <= body.size(); ++i, pos += 4) {
        switch (lookup(table, bigEndian32(body.data() + pos), Akm::Other)) {
        case Akm::Psk:
            set.psk = true;
            break;
        case Akm::Dot1x:
            set.dot1x = true;
            break;
        case Akm::Sae:
            set.sae = true;
            break;
        case Akm::SuiteB:
            set.suiteB = true;
            break;
        case Akm::Owe:
            set.owe = true;
            break;
        case Akm::None:
        case Akm::Other:
            set.other = true;
            break;
        }
    }
    if (count == 0)
        set.other = true;
    return set;
}

// Expects at least one of the two elements to be present, as securityFor() ensures. The order of
// the checks matters: anything unrecognised wins first, then the newer schemes, and the plain PSK
// and 802.1X cases come last. For example, PSK with SAE gives WPA3Transition, while PSK in both
// elements gives WPAPersonalMixed.
WiFiSecurity securityOf(const AkmSet &rsn, const AkmSet &wpa)
{
    if (rsn.other || wpa.other || wpa.sae || wpa.suiteB || wpa.owe)
        return WiFiSecurity::Unknown;
    if (rsn.owe)
        return rsn.psk || rsn.dot1x || rsn.sae || wpa.present ? WiFiSecurity::Unknown
                                                              : WiFiSecurity::OWE;
    if (rsn.suiteB)
        return WiFiSecurity::WPA3Enterprise;
    if (rsn.sae)
        return rsn.dot1x || wpa.dot1x ? WiFiSecurity::Unknown
            : rsn.psk || wpa.psk      ? WiFiSecurity::WPA3Transition
                                      : WiFiSecurity::WPA3Personal;
    const bool personal = rsn.psk || wpa.psk;
    const bool enterprise = rsn.dot1x || wpa.dot1x;
    // A network offering both has no single value that would describe it.
    if (personal && enterprise)
        return WiFiSecurity::Unknown;
    if (rsn.present && wpa.present)
        return personal ? WiFiSecurity::WPAPersonalMixed : WiFiSecurity::WPAEnterpriseMixed;
    if (rsn.present)
        return personal ? WiFiSecurity::WPA2Personal : WiFiSecurity::WPA2Enterprise;
    return personal ? WiFiSecurity::WPAPersonal : WiFiSecurity::WPAEnterprise;
}

// Legacy (pre-HT) rates that only 802.11b's DSSS/CCK modulations use, in
// units of 100 kbit/s.
bool isDsssRate(std::uint32_t rate)
{
    // That is 1, 2, 5.5 and 11 Mbit/s.
    return rate == 10 || rate == 20 || rate == 55 || rate == 110;
}

WiFiPhyMode phyModeOf(const std::array<nlattr *, NL80211_RATE_INFO_MAX + 1> &rate,
                      std::uint32_t bitrate, WiFiChannelBand band)
{
    // Tested from the newest generation down; the presence of an MCS attribute decides, not its
    // value, since MCS 0 is a valid index.
    if (rate[NL80211_RATE_INFO_EHT_MCS])
        return WiFiPhyMode::BE;
    if (rate[NL80211_RATE_INFO_HE_MCS])
        return WiFiPhyMode::AX;
    if (rate[NL80211_RATE_INFO_VHT_MCS])
        return WiFiPhyMode::AC;
    if (rate[NL80211_RATE_INFO_MCS])
        return WiFiPhyMode::N;
    if (bitrate == 0)
        return WiFiPhyMode::None;
    // Without an MCS the rate is a legacy one and the band has to tell the modes apart: at 2.4 GHz
    // a rate of 110 (11 Mbit/s) means B and 540 (54 Mbit/s) means G, while at 5 GHz it is A.
    switch (band) {
    case WiFiChannelBand::Band2GHz:
        return isDsssRate(bitrate) ? WiFiPhyMode::B : WiFiPhyMode::G;
    case WiFiChannelBand::Band5GHz:
        return WiFiPhyMode::A;
    default:
        return WiFiPhyMode::None;
    }
}

} // namespace

// Writes only the fields whose attributes are in the message and leaves the rest as they were, so
// values from an earlier message stay unless the caller starts with a fresh state.
bool Nl80211StateParser::applyInterface(Bytes bytes, WiFiInterfaceState &state)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    if (!parseTop(message, tb))
        return false;
    if (tb[NL80211_ATTR_IFNAME])
        state.name = nla_get_string(tb[NL80211_ATTR_IFNAME]);
    if (tb[NL80211_ATTR_IFINDEX])
        state.index = static_cast<int>(nla_get_u32(tb[NL80211_ATTR_IFINDEX]));
    if (tb[NL80211_ATTR_IFTYPE])
        state.interfaceMode = interfaceModeFor(nla_get_u32(tb[NL80211_ATTR_IFTYPE]));
    if (tb[NL80211_ATTR_MAC])
        state.hardwareAddress = macText(tb[NL80211_ATTR_MAC]);
    if (const nlattr *ssid = tb[NL80211_ATTR_SSID]) {
        const auto *data = static_cast<const std::uint8_t *>(nla_data(ssid));
        // The SSID has no policy entry, so its length is unchecked until here; it is cut to the 32
        // bytes an SSID can have.
        const std::size_t length = std::min<std::size_t>(nla_len(ssid), kMaxSsidLength);
        state.ssidData.assign(data, data + length);
        // An SSID is arbitrary bytes and need not be valid UTF-8. The raw bytes are kept in
        // ssidData, and this text is for display.
        state.ssid
            = str::sanitizeUtf8(std::string_view(reinterpret_cast<const char *>(data), length));
    }
    if (tb[NL80211_ATTR_WIPHY_FREQ]) {
        state.frequency = nla_get_u32(tb[NL80211_ATTR_WIPHY_FREQ]);
        state.channelNumber = channelForFrequency(state.frequency);
        state.channelBand = bandForFrequency(state.frequency);
    }
    if (tb[NL80211_ATTR_CHANNEL_WIDTH])
        state.channelWidth = channelWidthFor(nla_get_u32(tb[NL80211_ATTR_CHANNEL_WIDTH]));
    if (tb[NL80211_ATTR_WIPHY_TX_POWER_LEVEL])
        state.transmitPower = milliwattsForMbm(signedU32(tb[NL80211_ATTR_WIPHY_TX_POWER_LEVEL]));
    return true;
}

// A scan result describes one access point per message, so a caller can pass each of them in turn:
// only the one we are associated with, or whose IBSS we joined, returns true and changes the
// state.
bool Nl80211StateParser::applyBss(Bytes bytes, WiFiInterfaceState &state)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    std::array<nlattr *, NL80211_BSS_MAX + 1> bss;
    if (!parseTop(message, tb) || !parseNested(tb[NL80211_ATTR_BSS], bss, policies().bss.data()))
        return false;
    if (!bss[NL80211_BSS_STATUS] || !bss[NL80211_BSS_BSSID])
        return false;
    const std::uint32_t status = nla_get_u32(bss[NL80211_BSS_STATUS]);
    if (status != NL80211_BSS_STATUS_ASSOCIATED && status != NL80211_BSS_STATUS_IBSS_JOINED)
        return false;
    state.bssid = macText(bss[NL80211_BSS_BSSID]);
    // The beacon's elements stand in when the general set is missing. With neither, the view stays
    // empty and securityFor() decides by the capability bits alone.
    const nlattr *elements = bss[NL80211_BSS_INFORMATION_ELEMENTS]
        ? bss[NL80211_BSS_INFORMATION_ELEMENTS]
        : bss[NL80211_BSS_BEACON_IES];
    Bytes elementBytes;
    if (elements)
        elementBytes = Bytes(static_cast<const std::uint8_t *>(nla_data(elements)),
                             static_cast<std::size_t>(nla_len(elements)));
    const std::uint16_t capability
        = bss[NL80211_BSS_CAPABILITY] ? nla_get_u16(bss[NL80211_BSS_CAPABILITY]) : 0;
    state.security = securityFor(elementBytes, capability);
    // Zero stands for "not known yet", so a signal already taken from applyStation() is kept. The
    // attribute is in hundredths of a dBm: -6700 becomes -67.
    if (state.rssi == 0 && bss[NL80211_BSS_SIGNAL_MBM])
        state.rssi = signedU32(bss[NL80211_BSS_SIGNAL_MBM]) / 100;
    return true;
}

bool Nl80211StateParser::applyStation(Bytes bytes, WiFiInterfaceState &state)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    std::array<nlattr *, NL80211_STA_INFO_MAX + 1> station;
    if (!parseTop(message, tb)
        || !parseNested(tb[NL80211_ATTR_STA_INFO], station, policies().station.data()))
        return false;
    std::array<nlattr *, NL80211_RATE_INFO_MAX + 1> rate;
    rate.fill(nullptr);
    // Parsed before anything is written, so that a malformed rate doesn't leave a new signal
    // beside an old rate.
    if (station[NL80211_STA_INFO_TX_BITRATE]
        && !parseNested(station[NL80211_STA_INFO_TX_BITRATE], rate, policies().rate.data()))
        return false;
    if (station[NL80211_STA_INFO_SIGNAL])
        state.rssi = signedU8(station[NL80211_STA_INFO_SIGNAL]);
    // Without a rate the message still counts; the transmit rate and PHY mode keep their earlier
    // values.
    if (!station[NL80211_STA_INFO_TX_BITRATE])
        return true;
    std::uint32_t bitrate = 0; // 100 kbit/s
    // The 32-bit attribute goes first because fast links exceed what the 16-bit one can hold,
    // 6553.5 Mbit/s at most.
    if (rate[NL80211_RATE_INFO_BITRATE32])
        bitrate = nla_get_u32(rate[NL80211_RATE_INFO_BITRATE32]);
    else if (rate[NL80211_RATE_INFO_BITRATE])
        bitrate = nla_get_u16(rate[NL80211_RATE_INFO_BITRATE]);
    // From units of 100 kbit/s to Mbit/s: 8667 becomes 866.7.
    state.transmitRate = bitrate / 10.0;
    // Uses the band already in the state, so for legacy rates applyInterface() has to come first;
    // with the band unknown the mode would be None.
    state.phyMode = phyModeOf(rate, bitrate, state.channelBand);
    return true;
}

bool Nl80211StateParser::applySurvey(Bytes bytes, WiFiInterfaceState &state)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    std::array<nlattr *, NL80211_SURVEY_INFO_MAX + 1> survey;
    if (!parseTop(message, tb)
        || !parseNested(tb[NL80211_ATTR_SURVEY_INFO], survey, policies().survey.data()))
        return false;
    // A survey has one message per channel. Those for channels not in use return false, so their
    // noise never replaces that of the current one.
    if (!survey[NL80211_SURVEY_INFO_IN_USE])
        return false;
    if (survey[NL80211_SURVEY_INFO_NOISE])
        state.noise = signedU8(survey[NL80211_SURVEY_INFO_NOISE]);
    return true;
}

bool Nl80211StateParser::applyRegulatory(Bytes bytes, WiFiInterfaceState &state)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    if (!parseTop(message, tb) || !tb[NL80211_ATTR_REG_ALPHA2])
        return false;
    const std::string alpha2 = nla_get_string(tb[NL80211_ATTR_REG_ALPHA2]);
    // "00" is the world domain; "99" and other digits are kernel-internal
    // intersections: none of them names a country.
    const bool isCountry = alpha2.size() == 2
        && std::all_of(alpha2.begin(), alpha2.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // A code that names no country clears an earlier one, and the method still returns true, since
    // the message itself was understood.
    state.countryCode = isCountry ? std::optional<std::string>(alpha2) : std::nullopt;
    return true;
}

// Gives no event both for a malformed message and for a command outside the table. Interface index
// and name are filled in only when the message carries them; a regulatory change, for instance,
// may concern no single interface.
std::optional<Nl80211StateParser::Event> Nl80211StateParser::parseEvent(Bytes bytes)
{
    AlignedMessage message(bytes);
    TopAttributes tb;
    std::uint8_t command = 0;
    if (!parseTop(message, tb, &command))
        return std::nullopt;
    using T = WiFiEventType;
    // One kernel command can stand for several changes. Roaming leaves out the SSID event because
    // the station moves to another access point of the same network.
    static const std::array<std::pair<std::uint8_t, std::vector<T>>, 8> kEvents = {{
        {NL80211_CMD_CONNECT, {T::SsidDidChange, T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_DISCONNECT, {T::SsidDidChange, T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_ROAM, {T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_NEW_INTERFACE, {T::ModeDidChange}},
        {NL80211_CMD_SET_INTERFACE, {T::ModeDidChange}},
        {NL80211_CMD_DEL_INTERFACE, {T::ModeDidChange}},
        {NL80211_CMD_REG_CHANGE, {T::CountryCodeDidChange}},
        {NL80211_CMD_WIPHY_REG_CHANGE, {T::CountryCodeDidChange}},
    }};
    Event event;
    event.types = lookup(kEvents, command, std::vector<T> {});
    if (event.types.empty())
        return std::nullopt;
    if (tb[NL80211_ATTR_IFINDEX])
        event.interfaceIndex = static_cast<int>(nla_get_u32(tb[NL80211_ATTR_IFINDEX]));
    if (tb[NL80211_ATTR_IFNAME])
        event.interfaceName = nla_get_string(tb[NL80211_ATTR_IFNAME]);
    return event;
}

WiFiInterfaceMode Nl80211StateParser::interfaceModeFor(std::uint32_t nl80211IfType)
{
    return lookup(kInterfaceModes, nl80211IfType, WiFiInterfaceMode::Other);
}

WiFiChannelWidth Nl80211StateParser::channelWidthFor(std::uint32_t nl80211ChannelWidth)
{
    return lookup(kChannelWidths, nl80211ChannelWidth, WiFiChannelWidth::Unknown);
}

WiFiChannelBand Nl80211StateParser::bandForFrequency(std::uint32_t megahertz)
{
    for (const BandRange &range : kBands) {
        if (megahertz >= range.first && megahertz <= range.last)
            return range.band;
    }
    return WiFiChannelBand::Unknown;
}

long Nl80211StateParser::channelForFrequency(std::uint32_t megahertz)
{
    // The channel numbering of each band, as IEEE 802.11 defines it.
    if (megahertz == 2484)
        return 14;
    // For example, 2437 gives (2437 - 2407) / 5 = 6. The division drops any remainder, so a
    // frequency between two channels gets the lower number.
    if (megahertz >= 2412 && megahertz < 2484)
        return (megahertz - 2407) / 5;
    if (megahertz >= 4910 && megahertz <= 4980)
        return (megahertz - 4000) / 5;
    // A single 6 GHz channel below the regular grid. It must be tested before the 5 GHz range,
    // which includes 5935 and would give 187.
    if (megahertz == 5935)
        return 2;
    if (megahertz >= 5000 && megahertz < 5950)
        return (megahertz - 5000) / 5;
    // The 6 GHz numbers start again from 5950, so 5955 is channel 1 and 7115 is channel 233. The
    // same number can thus occur in several bands and means little without channelBand.
    if (megahertz > 5950 && megahertz <= 7115)
        return (megahertz - 5950) / 5;
    // Channels here are 2160 MHz apart: 58320 gives (58320 - 56160) / 2160 = 1.
    if (megahertz >= 58320 && megahertz <= 70200)
        return (megahertz - 56160) / 2160;
    return 0;
}

// Walks a list of elements, each an id byte, a length byte and that many bytes of body. An RSN
// body of 20 bytes at position 0 puts the next element at 22. The first readable element of each
// kind decides and later ones are ignored.
WiFiSecurity Nl80211StateParser::securityFor(Bytes elements, std::uint16_t capability)
{
    constexpr std::uint8_t kRsnElement = 48;
    constexpr std::uint8_t kVendorElement = 221;
    constexpr std::uint16_t kPrivacyBit = 0x0010;
    AkmSet rsn;
    AkmSet wpa;
    for (std::size_t pos = 0; pos + 2 <= elements.size();) {
        const std::uint8_t id = elements[pos];
        const std::size_t length = elements[pos + 1];
        if (pos + 2 + length > elements.size())
            break; // a truncated element ends the list
        const Bytes body = elements.subspan(pos + 2, length);
        // The vendor id is shared by many unrelated elements, so the four bytes after it must also
        // match before it is read as WPA. The length test comes first because bigEndian32() reads
        // those bytes unchecked. They are then skipped, so that both kinds reach readAkms()
        // starting at the version.
        if (id == kRsnElement && !rsn.present)
            rsn = readAkms(body, kRsnAkms);
        else if (id == kVendorElement && !wpa.present && length >= 4
                 && bigEndian32(body.data()) == 0x0050f201)
            wpa = readAkms(body.subspan(4), kWpaAkms);
        pos += 2 + length;
    }
    if (rsn.present || wpa.present)
        return securityOf(rsn, wpa);
    // With neither element, the privacy bit is the only sign of encryption left, and that
    // combination means WEP.
    return (capability & kPrivacyBit) ? WiFiSecurity::WEP : WiFiSecurity::None;
}

long Nl80211StateParser::milliwattsForMbm(std::int32_t mbm)
{
    // Radios stay far inside this range; the clamp keeps a garbage value
    // from overflowing the conversion.
    const std::int32_t clamped = std::clamp(mbm, -10000, 6000);
    // The input is in hundredths of a dBm, so dividing by 1000 gives the exponent directly: 2000
    // (20 dBm) is 10^2 = 100 mW, and 1500 is 31.6, rounded to 32. Powers under half a milliwatt
    // come out as 0.
    return std::lround(std::pow(10.0, clamped / 1000.0));
}

} // namespace pf
