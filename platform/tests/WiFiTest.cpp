/*
 * Checks that nl80211 messages become the right Wi-Fi interface state and that a provider passes
 * monitored events to its delegate. The parser tests need no radio: Attributes builds the
 * attribute bytes, message() puts the netlink headers in front, and the reply helpers hand
 * finished buffers to Nl80211StateParser. Parser calls fill a WiFiInterfaceState in place, so what
 * it already holds can matter, such as the band or an earlier signal reading. The provider tests
 * post events to FakeWiFiProvider and must run the main run loop before the delegate sees them.
 * The last test alone uses the system provider.
 */
#include <pf/FakeWiFiProvider.h>
#include <pf/Nl80211StateParser.h>
#include <pf/RunLoop.h>
#include <pf/WiFiEventDelegate.h>
#include <pf/WiFiInterface.h>
#include <pf/WiFiProvider.h>
#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace pf;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Attributes laid out as the kernel writes them: 4-byte header (length,
// type), payload in host order, padded to 4 bytes.
class Attributes
{
public:
    // Appends one attribute and returns the builder, so calls chain in wire order. Order and
    // repeats are kept as given; nothing is sorted or merged, which lets a test write the same
    // type twice.
    Attributes &raw(std::uint16_t type, const void *data, std::size_t length)
    {
        // The length field counts header and payload but not the padding. A one-byte payload is
        // written as length 5 yet takes 8 bytes in the buffer.
        const auto total = static_cast<std::uint16_t>(NLA_HDRLEN + length);
        append(&total, 2);
        append(&type, 2);
        append(data, length);
        // Padding after every attribute keeps the buffer a multiple of 4 long, so the next header
        // starts where a reader looks for it after rounding the previous length up.
        m_bytes.resize(NLA_ALIGN(m_bytes.size()), 0);
        return *this;
    }
    Attributes &u8(std::uint16_t type, std::uint8_t v) { return raw(type, &v, 1); }
    Attributes &s8(std::uint16_t type, std::int8_t v) { return raw(type, &v, 1); }
    Attributes &u16(std::uint16_t type, std::uint16_t v) { return raw(type, &v, 2); }
    Attributes &u32(std::uint16_t type, std::uint32_t v) { return raw(type, &v, 4); }
    Attributes &s32(std::uint16_t type, std::int32_t v) { return raw(type, &v, 4); }
    // A flag has no payload: its presence is the value. The attribute is a bare header of length
    // 4.
    Attributes &flag(std::uint16_t type) { return raw(type, nullptr, 0); }
    Attributes &string(std::uint16_t type, const std::string &s)
    {
        // The terminating NUL is part of the payload, as for kernel string attributes. Network
        // names are not NUL-terminated, so the tests write those with raw() and an exact length.
        return raw(type, s.c_str(), s.size() + 1);
    }
    Attributes &bytes(std::uint16_t type, const Bytes &b) { return raw(type, b.data(), b.size()); }
    Attributes &nested(std::uint16_t type, const Attributes &inner)
    {
        // Copies the inner attributes as they are now, so they must be complete before this call.
        // The nested flag shares the 16-bit type field with the type, so a reader has to mask it
        // off before comparing types.
        return raw(type | NLA_F_NESTED, inner.m_bytes.data(), inner.m_bytes.size());
    }
    const Bytes &data() const { return m_bytes; }

private:
    void append(const void *data, std::size_t length)
    {
        const auto *p = static_cast<const std::uint8_t *>(data);
        m_bytes.insert(m_bytes.end(), p, p + length);
    }
    Bytes m_bytes;
};

// A whole generic-netlink message of the nl80211 family.
Bytes message(std::uint8_t command, const Attributes &attributes)
{
    // Reserves 16 + 4 zero bytes for the two headers. They are filled in only after the attributes
    // are appended, because nlmsg_len must cover the whole message.
    Bytes out(NLMSG_HDRLEN + GENL_HDRLEN, 0);
    out.insert(out.end(), attributes.data().begin(), attributes.data().end());
    nlmsghdr header = {};
    header.nlmsg_len = static_cast<std::uint32_t>(out.size());
    header.nlmsg_type = 0x1c; // whatever id the family got
    std::memcpy(out.data(), &header, sizeof header);
    genlmsghdr genl = {};
    genl.cmd = command;
    genl.version = 1;
    std::memcpy(out.data() + NLMSG_HDRLEN, &genl, sizeof genl);
    return out;
}

const Bytes kMac = {0x02, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const Bytes kBssid = {0xa4, 0x91, 0xb1, 0x00, 0xfe, 0x0c};

// Describes a station interface with index 3 and appends what the caller adds after the basic
// attributes. A caller may repeat a type given here: the mode cases add a second IFTYPE and expect
// the later one to win. IFINDEX has to stay first, because the malformed-message test patches the
// first attribute by its offset.
Bytes interfaceReply(const std::function<void(Attributes &)> &extra = {})
{
    Attributes a;
    a.u32(NL80211_ATTR_IFINDEX, 3)
        .string(NL80211_ATTR_IFNAME, "wlp2s0")
        .u32(NL80211_ATTR_WIPHY, 0)
        .u32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_STATION)
        .bytes(NL80211_ATTR_MAC, kMac);
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (extra)
        extra(a);
    return message(NL80211_CMD_NEW_INTERFACE, a);
}

// Elements of a beacon: SSID, then the given security elements.
Bytes elements(const std::vector<Bytes> &securityElements)
{
    // Element 0 is the network name: id, length 4, then the four letters of "home".
    Bytes out = {0, 4, 'h', 'o', 'm', 'e'};
    for (const Bytes &element : securityElements)
        out.insert(out.end(), element.begin(), element.end());
    return out;
}

// RSN element (48) with CCMP ciphers and the given AKM suite types of the
// 00-0F-AC organisation.
Bytes rsn(const std::vector<std::uint8_t> &akms)
{
    // Version 1, the group cipher, then a count of one and the pairwise cipher. Counts are 16-bit
    // little-endian, so the low byte comes first here and for the AKM list below.
    Bytes body = {1, 0, 0x00, 0x0f, 0xac, 4, 1, 0, 0x00, 0x0f, 0xac, 4};
    body.push_back(static_cast<std::uint8_t>(akms.size()));
    body.push_back(0);
    for (std::uint8_t akm : akms)
        body.insert(body.end(), {0x00, 0x0f, 0xac, akm});
    body.insert(body.end(), {0, 0}); // capabilities
    // The length byte covers the body only, not the id and length bytes. With one AKM the body is
    // 12 + 2 + 4 + 2 = 20 bytes.
    Bytes element = {48, static_cast<std::uint8_t>(body.size())};
    element.insert(element.end(), body.begin(), body.end());
    return element;
}

// The vendor WPA element (221, 00-50-F2 type 1) with TKIP and the given AKMs.
Bytes wpa(const std::vector<std::uint8_t> &akms)
{
    // Unlike the RSN body, this one starts with the organisation and type that mark a vendor
    // element as WPA, and only then come version, group cipher and pairwise list. It ends after
    // the AKM list, with no capabilities field.
    Bytes body = {0x00, 0x50, 0xf2, 1, 1, 0, 0x00, 0x50, 0xf2, 2, 1, 0, 0x00, 0x50, 0xf2, 2};
    body.push_back(static_cast<std::uint8_t>(akms.size()));
    body.push_back(0);
    for (std::uint8_t akm : akms)
        body.insert(body.end(), {0x00, 0x50, 0xf2, akm});
    Bytes element = {221, static_cast<std::uint8_t>(body.size())};
    element.insert(element.end(), body.begin(), body.end());
    return element;
}

// Builds one scan entry as the kernel reports it, with the BSS attributes nested inside the
// message. The default capability 0x0411 has the privacy bit 0x0010 set; the open and OWE cases
// pass 0x0401 to clear it. The signal is in hundredths of a dBm, so -6700 must read back as -67.
Bytes bssReply(std::uint32_t status, const Bytes &ies, std::uint16_t capability = 0x0411)
{
    Attributes bss;
    bss.bytes(NL80211_BSS_BSSID, kBssid)
        .u32(NL80211_BSS_FREQUENCY, 5180)
        .u16(NL80211_BSS_CAPABILITY, capability)
        .bytes(NL80211_BSS_INFORMATION_ELEMENTS, ies)
        .s32(NL80211_BSS_SIGNAL_MBM, -6700)
        .u32(NL80211_BSS_STATUS, status);
    Attributes top;
    top.u32(NL80211_ATTR_IFINDEX, 3).nested(NL80211_ATTR_BSS, bss);
    return message(NL80211_CMD_NEW_SCAN_RESULTS, top);
}

// Nests two levels deep: the rate inside the station info, and that inside the message. The signal
// is written before the rate, so a parser has already met a good signal when it reaches a bad
// rate. Here the signal is in whole dBm, unlike the BSS entry's.
Bytes stationReply(std::int8_t signal, const Attributes &rate)
{
    Attributes info;
    info.s8(NL80211_STA_INFO_SIGNAL, signal).nested(NL80211_STA_INFO_TX_BITRATE, rate);
    Attributes top;
    top.u32(NL80211_ATTR_IFINDEX, 3)
        .bytes(NL80211_ATTR_MAC, kBssid)
        .nested(NL80211_ATTR_STA_INFO, info);
    return message(NL80211_CMD_NEW_STATION, top);
}

} // namespace

TEST(Nl80211StateParser, InterfaceReplyFillsIdentityChannelAndPower)
{
    WiFiInterfaceState state;
    ASSERT_TRUE(Nl80211StateParser::applyInterface(
        interfaceReply([](Attributes &a) {
            // Five bytes, since the accented letter takes two in UTF-8, and no terminating NUL.
            a.raw(NL80211_ATTR_SSID, "Caf\xc3\xa9", 5)
                .u32(NL80211_ATTR_WIPHY_FREQ, 5180)
                .u32(NL80211_ATTR_CHANNEL_WIDTH, NL80211_CHAN_WIDTH_80)
                .s32(NL80211_ATTR_WIPHY_TX_POWER_LEVEL, 2000)
                .u32(NL80211_ATTR_MAX + 40, 7);
        }),
        state));
    EXPECT_EQ(state.name, "wlp2s0");
    EXPECT_EQ(state.index, 3);
    EXPECT_EQ(state.interfaceMode, WiFiInterfaceMode::Station);
    EXPECT_EQ(state.hardwareAddress, "02:1a:2b:3c:4d:5e");
    EXPECT_EQ(state.ssid, "Caf\xc3\xa9");
    // (5180 - 5000) / 5 = 36.
    EXPECT_EQ(state.channelNumber, 36);
    EXPECT_EQ(state.channelBand, WiFiChannelBand::Band5GHz);
    EXPECT_EQ(state.channelWidth, WiFiChannelWidth::Width80MHz);
    // 2000 hundredths of a dBm are 20 dBm, and 10^(20/10) = 100 mW.
    EXPECT_EQ(state.transmitPower, 100); // 20 dBm
}

// Each case adds attributes to the basic station reply and checks only the fields they affect. A
// value with no counterpart in the enums must become Unknown or Other, while applyInterface still
// succeeds.
TEST(Nl80211StateParser, InterfaceReplyMappingTable)
{
    struct Case
    {
        const char *what;
        std::function<void(Attributes &)> attributes;
        std::function<void(const WiFiInterfaceState &)> check;
    };
    const Case cases[] = {
        {"2.4 GHz channel 6, no HT",
         [](Attributes &a) {
             a.u32(NL80211_ATTR_WIPHY_FREQ, 2437)
                 .u32(NL80211_ATTR_CHANNEL_WIDTH, NL80211_CHAN_WIDTH_20_NOHT);
         },
         [](const WiFiInterfaceState &s) {
             // (2437 - 2407) / 5 = 6.
             EXPECT_EQ(s.channelNumber, 6);
             EXPECT_EQ(s.channelBand, WiFiChannelBand::Band2GHz);
             EXPECT_EQ(s.channelWidth, WiFiChannelWidth::Width20MHz);
         }},
        {"channel 14", [](Attributes &a) { a.u32(NL80211_ATTR_WIPHY_FREQ, 2484); },
         [](const WiFiInterfaceState &s) {
             // Channel 14 lies off the 5 MHz grid: the usual formula would give (2484 - 2407) / 5
             // = 15, so it needs its own case. No width attribute is sent, hence the unknown
             // width.
             EXPECT_EQ(s.channelNumber, 14);
             EXPECT_EQ(s.channelWidth, WiFiChannelWidth::Unknown);
         }},
        {"6 GHz, 160 MHz",
         [](Attributes &a) {
             a.u32(NL80211_ATTR_WIPHY_FREQ, 5975)
                 .u32(NL80211_ATTR_CHANNEL_WIDTH, NL80211_CHAN_WIDTH_160);
         },
         [](const WiFiInterfaceState &s) {
             // 6 GHz channels count from 5950 MHz: (5975 - 5950) / 5 = 5. The same number can
             // occur in another band, so number and band have to be read together.
             EXPECT_EQ(s.channelNumber, 5);
             EXPECT_EQ(s.channelBand, WiFiChannelBand::Band6GHz);
             EXPECT_EQ(s.channelWidth, WiFiChannelWidth::Width160MHz);
         }},
        {"60 GHz has no band value; 80+80 and 320 MHz no width value",
         [](Attributes &a) {
             a.u32(NL80211_ATTR_WIPHY_FREQ, 58320)
                 .u32(NL80211_ATTR_CHANNEL_WIDTH, NL80211_CHAN_WIDTH_80P80);
         },
         [](const WiFiInterfaceState &s) {
             // 60 GHz channels are 2160 MHz apart: (58320 - 56160) / 2160 = 1. The channel number
             // is given even though the band stays unknown.
             EXPECT_EQ(s.channelNumber, 1);
             EXPECT_EQ(s.channelBand, WiFiChannelBand::Unknown);
             EXPECT_EQ(s.channelWidth, WiFiChannelWidth::Unknown);
         }},
        {"access point", [](Attributes &a) { a.u32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_AP); },
         [](const WiFiInterfaceState &s) {
             EXPECT_EQ(s.interfaceMode, WiFiInterfaceMode::HostAP);
         }},
        {"ad-hoc", [](Attributes &a) { a.u32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_ADHOC); },
         [](const WiFiInterfaceState &s) {
             EXPECT_EQ(s.interfaceMode, WiFiInterfaceMode::IBSS);
         }},
        {"monitor mode has no counterpart",
         [](Attributes &a) { a.u32(NL80211_ATTR_IFTYPE, NL80211_IFTYPE_MONITOR); },
         [](const WiFiInterfaceState &s) {
             EXPECT_EQ(s.interfaceMode, WiFiInterfaceMode::Other);
         }},
        {"a mode newer than this table",
         [](Attributes &a) { a.u32(NL80211_ATTR_IFTYPE, NUM_NL80211_IFTYPES + 3); },
         [](const WiFiInterfaceState &s) {
             EXPECT_EQ(s.interfaceMode, WiFiInterfaceMode::Other);
         }},
        {"not associated: no network name", [](Attributes &) {},
         [](const WiFiInterfaceState &s) {
             EXPECT_FALSE(s.ssid);
             // Zero here means that no power was reported. A reported level of 0 dBm gives 1 mW
             // instead, as the power table test shows.
             EXPECT_EQ(s.transmitPower, 0);
         }},
        {"network name that is not UTF-8 keeps its bytes",
         [](Attributes &a) { a.raw(NL80211_ATTR_SSID, "ab\xff", 3); },
         [](const WiFiInterfaceState &s) {
             EXPECT_EQ(s.ssidData, (Bytes {'a', 'b', 0xff}));
             // The invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8. The exact bytes
             // survive only in ssidData.
             EXPECT_EQ(s.ssid, "ab\xef\xbf\xbd");
         }},
        {"low transmit power",
         [](Attributes &a) { a.s32(NL80211_ATTR_WIPHY_TX_POWER_LEVEL, 1500); },
         [](const WiFiInterfaceState &s) {
             // 15 dBm is 31.6 mW, which has to be rounded to 32 and not cut to 31.
             EXPECT_EQ(s.transmitPower, 32);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each case keeps a field set by one case from satisfying the next.
        WiFiInterfaceState state;
        ASSERT_TRUE(Nl80211StateParser::applyInterface(interfaceReply(c.attributes), state));
        c.check(state);
    }
}

// Parsing has to be all or nothing: a refused message leaves the caller's state as it was, even
// when good attributes came before the bad one.
TEST(Nl80211StateParser, RefusesMalformedMessagesWithoutTouchingTheState)
{
    Bytes shortIndex = interfaceReply();
    // The first attribute (IFINDEX) claims 2 payload bytes instead of 4.
    shortIndex[NLMSG_HDRLEN + GENL_HDRLEN] = NLA_HDRLEN + 2;
    Bytes overlong = interfaceReply();
    // The header now claims 64 bytes more than the buffer holds, so trusting nlmsg_len would read
    // past its end.
    reinterpret_cast<nlmsghdr *>(overlong.data())->nlmsg_len += 64;
    Bytes truncated = interfaceReply();
    // The opposite case: the header is unchanged but the last 3 bytes are gone, so nlmsg_len is
    // again larger than the buffer.
    truncated.resize(truncated.size() - 3);
    // 18 bytes hold the 16-byte netlink header but only half of the 4-byte generic one.
    const Bytes tooShortForHeaders(NLMSG_HDRLEN + 2, 0);
    const Bytes shortMac
        = message(NL80211_CMD_NEW_INTERFACE, Attributes().bytes(NL80211_ATTR_MAC, {1, 2, 3}));

    for (const Bytes *bytes : std::vector<const Bytes *> {&shortIndex, &overlong, &truncated,
                                                          &tooShortForHeaders, &shortMac}) {
        WiFiInterfaceState state;
        // A marker value: the replies built by interfaceReply() carry their own name, so a partial
        // write would replace it.
        state.name = "untouched";
        EXPECT_FALSE(Nl80211StateParser::applyInterface(*bytes, state));
        EXPECT_EQ(state.name, "untouched");
        EXPECT_FALSE(state.hardwareAddress);
    }
    // An attribute cut short at the end of the message ends the walk; what
    // came before it still counts, nothing is read past the message.
    Bytes cutAttribute
        = interfaceReply([](Attributes &a) { a.u32(NL80211_ATTR_WIPHY_FREQ, 5180); });
    cutAttribute.resize(cutAttribute.size() - 2);
    // The message length shrinks along with the buffer, so the headers agree and only the last
    // attribute is wrong: it claims 8 bytes where 6 are left.
    reinterpret_cast<nlmsghdr *>(cutAttribute.data())->nlmsg_len -= 2;
    WiFiInterfaceState state;
    // The return value is left unchecked. What matters is that the half-present frequency is not
    // stored.
    Nl80211StateParser::applyInterface(cutAttribute, state);
    EXPECT_EQ(state.frequency, 0u);

    // A bad rate inside a good station entry spoils the whole entry.
    WiFiInterfaceState station;
    // A 32-bit rate with a 2-byte payload. The signal of -61 beside it is well formed, yet rssi
    // must stay 0, so values may be stored only once the whole entry has been read.
    EXPECT_FALSE(Nl80211StateParser::applyStation(
        stationReply(-61, Attributes().raw(NL80211_RATE_INFO_BITRATE32, "\x01\x02", 2)), station));
    EXPECT_EQ(station.rssi, 0);
}

// The result depends on the AKM types in the WPA and RSN elements together, and on the privacy bit
// only when neither element is present. With no element, 0x0411 gives WEP and 0x0401 gives None.
// An element that is present but unreadable or not understood must give Unknown and never fall
// back to None or WEP. The two mixed cases list their elements in opposite orders, so order must
// not matter.
TEST(Nl80211StateParser, SecurityFromTheAssociatedBss)
{
    struct Case
    {
        const char *what;
        Bytes ies;
        std::uint16_t capability;
        WiFiSecurity expected;
    };
    const Case cases[] = {
        {"open", elements({}), 0x0401, WiFiSecurity::None},
        {"privacy bit only", elements({}), 0x0411, WiFiSecurity::WEP},
        {"WPA PSK", elements({wpa({2})}), 0x0411, WiFiSecurity::WPAPersonal},
        {"WPA 802.1X", elements({wpa({1})}), 0x0411, WiFiSecurity::WPAEnterprise},
        {"RSN PSK", elements({rsn({2})}), 0x0411, WiFiSecurity::WPA2Personal},
        {"RSN PSK-SHA256 and FT-PSK", elements({rsn({6, 4})}), 0x0411, WiFiSecurity::WPA2Personal},
        {"RSN 802.1X", elements({rsn({1})}), 0x0411, WiFiSecurity::WPA2Enterprise},
        {"WPA and RSN PSK", elements({wpa({2}), rsn({2})}), 0x0411, WiFiSecurity::WPAPersonalMixed},
        {"WPA and RSN 802.1X", elements({rsn({1}), wpa({1})}), 0x0411,
         WiFiSecurity::WPAEnterpriseMixed},
        {"SAE", elements({rsn({8})}), 0x0411, WiFiSecurity::WPA3Personal},
        {"SAE and PSK", elements({rsn({2, 8})}), 0x0411, WiFiSecurity::WPA3Transition},
        {"Suite B", elements({rsn({12})}), 0x0411, WiFiSecurity::WPA3Enterprise},
        {"OWE", elements({rsn({18})}), 0x0401, WiFiSecurity::OWE},
        {"PSK and 802.1X at once", elements({rsn({1, 2})}), 0x0411, WiFiSecurity::Unknown},
        {"an AKM this table does not know", elements({rsn({0x7f})}), 0x0411, WiFiSecurity::Unknown},
        {"RSN cut before its AKM list", elements({{48, 6, 1, 0, 0x00, 0x0f, 0xac, 4}}), 0x0411,
         WiFiSecurity::Unknown},
        {"element running past the list is ignored", elements({{48, 200, 1, 0}}), 0x0401,
         WiFiSecurity::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WiFiInterfaceState state;
        ASSERT_TRUE(Nl80211StateParser::applyBss(
            bssReply(NL80211_BSS_STATUS_ASSOCIATED, c.ies, c.capability), state));
        EXPECT_EQ(state.security, c.expected);
        EXPECT_EQ(state.bssid, "a4:91:b1:00:fe:0c");
        // The fresh state has rssi 0, which counts as no reading, so -6700 / 100 is taken over.
        EXPECT_EQ(state.rssi, -67); // no station reading yet: the BSS's signal
    }
}

// Scan results list every network in range, so entries without a joined or associated status must
// be refused and leave bssid unset. One state is used throughout, which also shows that the
// refused entries left nothing behind.
TEST(Nl80211StateParser, OnlyTheAssociatedOrJoinedBssCounts)
{
    WiFiInterfaceState state;
    EXPECT_FALSE(Nl80211StateParser::applyBss(
        bssReply(NL80211_BSS_STATUS_AUTHENTICATED, elements({rsn({2})})), state));
    Attributes noStatus;
    noStatus.nested(NL80211_ATTR_BSS, Attributes().bytes(NL80211_BSS_BSSID, kBssid));
    EXPECT_FALSE(
        Nl80211StateParser::applyBss(message(NL80211_CMD_NEW_SCAN_RESULTS, noStatus), state));
    EXPECT_FALSE(state.bssid);

    state.rssi = -50; // a station reading wins over the BSS's signal
    EXPECT_TRUE(Nl80211StateParser::applyBss(bssReply(NL80211_BSS_STATUS_IBSS_JOINED, elements({})),
                                             state));
    EXPECT_EQ(state.bssid, "a4:91:b1:00:fe:0c");
    EXPECT_EQ(state.rssi, -50);
}

// Rates come in units of 100 kbit/s, so 8667 means 866.7 Mbit/s. The MCS attribute that is present
// decides the mode. Legacy rates have none, so there the band and rate decide: 11.0 on 2.4 GHz is
// B, 54.0 is G, and 6.0 on 5 GHz is A.
TEST(Nl80211StateParser, StationRateGivesSignalRateAndPhyMode)
{
    struct Case
    {
        const char *what;
        WiFiChannelBand band;
        Attributes rate;
        double expectedRate;
        WiFiPhyMode expectedMode;
    };
    const Case cases[] = {
        {"VHT", WiFiChannelBand::Band5GHz,
         Attributes().u32(NL80211_RATE_INFO_BITRATE32, 8667).u8(NL80211_RATE_INFO_VHT_MCS, 9),
         866.7, WiFiPhyMode::AC},
        {"HT, 16-bit rate only", WiFiChannelBand::Band2GHz,
         Attributes().u16(NL80211_RATE_INFO_BITRATE, 1444).u8(NL80211_RATE_INFO_MCS, 15), 144.4,
         WiFiPhyMode::N},
        {"HE", WiFiChannelBand::Band5GHz,
         Attributes().u32(NL80211_RATE_INFO_BITRATE32, 12010).u8(NL80211_RATE_INFO_HE_MCS, 11),
         1201.0, WiFiPhyMode::AX},
        {"EHT", WiFiChannelBand::Band6GHz,
         Attributes().u32(NL80211_RATE_INFO_BITRATE32, 28820).u8(NL80211_RATE_INFO_EHT_MCS, 13),
         2882.0, WiFiPhyMode::BE},
        {"legacy CCK on 2.4 GHz", WiFiChannelBand::Band2GHz,
         Attributes().u16(NL80211_RATE_INFO_BITRATE, 110), 11.0, WiFiPhyMode::B},
        {"legacy OFDM on 2.4 GHz", WiFiChannelBand::Band2GHz,
         Attributes().u16(NL80211_RATE_INFO_BITRATE, 540), 54.0, WiFiPhyMode::G},
        {"legacy OFDM on 5 GHz", WiFiChannelBand::Band5GHz,
         Attributes().u16(NL80211_RATE_INFO_BITRATE, 60), 6.0, WiFiPhyMode::A},
        {"a rate under 0.1 Mbit/s", WiFiChannelBand::Band2GHz, Attributes(), 0.0,
         WiFiPhyMode::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WiFiInterfaceState state;
        // A station reply carries no frequency, so the band must already be in the state. Code
        // that reads an interface therefore has to apply the interface reply before the station
        // reply.
        state.channelBand = c.band;
        ASSERT_TRUE(Nl80211StateParser::applyStation(stationReply(-61, c.rate), state));
        EXPECT_EQ(state.rssi, -61);
        EXPECT_DOUBLE_EQ(state.transmitRate, c.expectedRate);
        EXPECT_EQ(state.phyMode, c.expectedMode);
    }
}

// A survey dump has one entry per channel, and only the one flagged as in use describes the
// current link. Entries without the flag come before and after it here, so neither the first nor
// the last may simply win.
TEST(Nl80211StateParser, SurveyNoiseOfTheChannelInUseAndCountry)
{
    auto survey = [](std::uint32_t frequency, std::int8_t noise, bool inUse) {
        Attributes info;
        info.u32(NL80211_SURVEY_INFO_FREQUENCY, frequency).s8(NL80211_SURVEY_INFO_NOISE, noise);
        if (inUse)
            info.flag(NL80211_SURVEY_INFO_IN_USE);
        return message(
            NL80211_CMD_NEW_SURVEY_RESULTS,
            Attributes().u32(NL80211_ATTR_IFINDEX, 3).nested(NL80211_ATTR_SURVEY_INFO, info));
    };
    WiFiInterfaceState state;
    EXPECT_FALSE(Nl80211StateParser::applySurvey(survey(5200, -80, false), state));
    EXPECT_TRUE(Nl80211StateParser::applySurvey(survey(5180, -92, true), state));
    // Must not overwrite the -92 just stored.
    EXPECT_FALSE(Nl80211StateParser::applySurvey(survey(5240, -70, false), state));
    EXPECT_EQ(state.noise, -92);

    auto reg = [](const std::string &alpha2) {
        return message(NL80211_CMD_GET_REG, Attributes().string(NL80211_ATTR_REG_ALPHA2, alpha2));
    };
    EXPECT_TRUE(Nl80211StateParser::applyRegulatory(reg("DE"), state));
    EXPECT_EQ(state.countryCode, "DE");
    // The state still holds "DE" from the previous call, so the parser has to clear the field and
    // not just skip the update.
    EXPECT_TRUE(Nl80211StateParser::applyRegulatory(reg("00"), state));
    EXPECT_FALSE(state.countryCode); // the world domain names no country
}

// One kernel event can stand for several changes. The expected lists are compared as vectors, so
// the order of the types counts too. Roaming stays on the same network, which is why it reports a
// new BSSID and link but no new SSID.
TEST(Nl80211StateParser, EventsNameWhatChanged)
{
    using T = WiFiEventType;
    struct Case
    {
        std::uint8_t command;
        std::vector<T> expected;
    };
    const Case cases[] = {
        {NL80211_CMD_CONNECT, {T::SsidDidChange, T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_DISCONNECT, {T::SsidDidChange, T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_ROAM, {T::BssidDidChange, T::LinkDidChange}},
        {NL80211_CMD_NEW_INTERFACE, {T::ModeDidChange}},
        {NL80211_CMD_DEL_INTERFACE, {T::ModeDidChange}},
        {NL80211_CMD_REG_CHANGE, {T::CountryCodeDidChange}},
    };
    for (const Case &c : cases) {
        const auto event = Nl80211StateParser::parseEvent(
            message(c.command, Attributes().u32(NL80211_ATTR_IFINDEX, 3)));
        // The command is an 8-bit type that would print as a character, hence the cast.
        ASSERT_TRUE(event) << int(c.command);
        EXPECT_EQ(event->types, c.expected) << int(c.command);
        EXPECT_EQ(event->interfaceIndex, 3);
    }
    const auto named = Nl80211StateParser::parseEvent(interfaceReply());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->interfaceName, "wlp2s0");
    // A started scan changes nothing that a delegate can be told about, so there is no event.
    EXPECT_FALSE(Nl80211StateParser::parseEvent(
        message(NL80211_CMD_TRIGGER_SCAN, Attributes().u32(NL80211_ATTR_IFINDEX, 3))));
}

// Covers the edges of each band and the channels that break its formula. 4920 counts from 4000
// MHz: (4920 - 4000) / 5 = 184. 5935 is a special 6 GHz channel numbered 2, where counting from
// 5950 would give -3. Frequencies outside the bands give channel 0.
TEST(Nl80211StateParser, FrequencyAndPowerTables)
{
    struct Case
    {
        std::uint32_t megahertz;
        long channel;
        WiFiChannelBand band;
    };
    const Case cases[] = {
        {2412, 1, WiFiChannelBand::Band2GHz},   {2472, 13, WiFiChannelBand::Band2GHz},
        {5180, 36, WiFiChannelBand::Band5GHz},  {5825, 165, WiFiChannelBand::Band5GHz},
        {4920, 184, WiFiChannelBand::Band5GHz}, {5935, 2, WiFiChannelBand::Band6GHz},
        {6115, 33, WiFiChannelBand::Band6GHz},  {7115, 233, WiFiChannelBand::Band6GHz},
        {0, 0, WiFiChannelBand::Unknown},       {900, 0, WiFiChannelBand::Unknown},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Nl80211StateParser::channelForFrequency(c.megahertz), c.channel) << c.megahertz;
        EXPECT_EQ(Nl80211StateParser::bandForFrequency(c.megahertz), c.band) << c.megahertz;
    }
    EXPECT_EQ(Nl80211StateParser::milliwattsForMbm(0), 1);
    // 23 dBm is 199.5 mW, rounded up.
    EXPECT_EQ(Nl80211StateParser::milliwattsForMbm(2300), 200);
    // The power for this level is far beyond any integer type, so it has to be limited before
    // conversion. Only the sign is checked, which leaves the limit open.
    EXPECT_GT(Nl80211StateParser::milliwattsForMbm(INT32_MAX), 0);
}

namespace {

// Writes every callback it overrides into one list, so a test can check both content and order.
// The power callback is recorded so that an event nobody asked for would show up as an extra
// entry.
class RecordingDelegate : public WiFiEventDelegate
{
public:
    std::vector<std::string> calls;
    void clientConnectionInterrupted() override { calls.push_back("interrupted"); }
    void clientConnectionInvalidated() override { calls.push_back("invalidated"); }
    void powerStateDidChangeForWiFiInterfaceWithName(const std::string &n) override
    {
        calls.push_back("power " + n);
    }
    void ssidDidChangeForWiFiInterfaceWithName(const std::string &n) override
    {
        calls.push_back("ssid " + n);
    }
    void linkDidChangeForWiFiInterfaceWithName(const std::string &n) override
    {
        calls.push_back("link " + n);
    }
};

WiFiInterfaceState fakeInterface(const std::string &name, WiFiInterfaceMode mode)
{
    WiFiInterfaceState state;
    state.name = name;
    state.interfaceMode = mode;
    return state;
}

} // namespace

// Without a station, the interface added first is the default: "wlan1" wins although "mon0" sorts
// before it. A station takes over even when added last.
TEST(WiFiProvider, DefaultInterfaceIsTheFirstStationElseTheFirst)
{
    const auto provider = FakeWiFiProvider::create();
    EXPECT_EQ(provider->defaultInterface(), nullptr);
    provider->setInterface(fakeInterface("wlan1", WiFiInterfaceMode::HostAP));
    provider->setInterface(fakeInterface("mon0", WiFiInterfaceMode::Other));
    ASSERT_TRUE(provider->defaultInterface());
    EXPECT_EQ(provider->defaultInterface()->name(), "wlan1");
    provider->setInterface(fakeInterface("wlan0", WiFiInterfaceMode::Station));
    EXPECT_EQ(provider->defaultInterface()->name(), "wlan0");
}

// A handle holds no snapshot: each read() looks the interface up again. It stays usable after the
// interface is removed and then returns an empty result.
TEST(WiFiProvider, InterfaceHandleReadsLive)
{
    const auto provider = FakeWiFiProvider::create();
    auto state = fakeInterface("wlan0", WiFiInterfaceMode::Station);
    provider->setInterface(state);
    const auto handle = provider->defaultInterface();
    ASSERT_TRUE(handle);
    EXPECT_FALSE(handle->read()->ssid);
    state.ssid = "home";
    provider->setInterface(state);
    EXPECT_EQ(handle->read()->ssid, "home");
    provider->removeInterface("wlan0");
    EXPECT_FALSE(handle->read());
}

TEST(WiFiProvider, DeliversMonitoredEventsOnTheMainRunLoop)
{
    const auto provider = FakeWiFiProvider::create();
    const auto delegate = std::make_shared<RecordingDelegate>();
    provider->setDelegate(delegate);

    // Nothing is monitored yet: events and connection news are dropped.
    provider->postEvent(WiFiEventType::SsidDidChange, "wlan0");
    provider->postConnectionInterrupted();
    // startMonitoring() returns an error or nothing, so false means success here.
    ASSERT_FALSE(provider->startMonitoring(WiFiEventType::SsidDidChange));
    ASSERT_FALSE(provider->startMonitoring(WiFiEventType::LinkDidChange));
    EXPECT_TRUE(provider->isEventConnectionOpen());
    // Filtering is by type: the connection is open, but only SSID and link changes were requested.
    provider->postEvent(WiFiEventType::PowerDidChange, "wlan0"); // not asked for
    provider->postEvent(WiFiEventType::SsidDidChange, "wlan0");
    provider->postEvent(WiFiEventType::LinkDidChange, "wlan0");
    provider->postConnectionInterrupted();
    // Posting only queues the calls. The delegate must not be called from inside postEvent().
    EXPECT_TRUE(delegate->calls.empty()) << "delivered before the run loop ran";
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->calls.size() >= 3; }, 5.0));
    // The wait above ends at the third call. Running the loop a little longer gives a wrong fourth
    // one time to arrive before the list is compared.
    runMainLoopFor(0.05);
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string> {"ssid wlan0", "link wlan0", "interrupted"}));

    provider->stopMonitoring(WiFiEventType::SsidDidChange);
    // The link type is still monitored, and the connection stays open until the last type is gone.
    EXPECT_TRUE(provider->isEventConnectionOpen());
    provider->stopMonitoringAll();
    EXPECT_FALSE(provider->isEventConnectionOpen());
    provider->postEvent(WiFiEventType::LinkDidChange, "wlan0");
    runMainLoopFor(0.05);
    EXPECT_EQ(delegate->calls.size(), 3u);
}

// Losing the connection for good also clears the monitored types, so the caller has to start them
// again. The delegate stays set, and the restarted monitoring reaches it without another
// setDelegate().
TEST(WiFiProvider, InvalidatedConnectionEndsMonitoringUntilStartedAgain)
{
    const auto provider = FakeWiFiProvider::create();
    const auto delegate = std::make_shared<RecordingDelegate>();
    provider->setDelegate(delegate);
    ASSERT_FALSE(provider->startMonitoring(WiFiEventType::LinkDidChange));
    provider->postConnectionInvalidated();
    ASSERT_TRUE(runMainLoopUntil([&] { return !delegate->calls.empty(); }, 5.0));
    EXPECT_EQ(delegate->calls, std::vector<std::string> {"invalidated"});
    EXPECT_FALSE(provider->isMonitoring(WiFiEventType::LinkDidChange));
    EXPECT_FALSE(provider->isEventConnectionOpen());

    ASSERT_FALSE(provider->startMonitoring(WiFiEventType::LinkDidChange));
    provider->postEvent(WiFiEventType::LinkDidChange, "wlan0");
    ASSERT_TRUE(runMainLoopUntil([&] { return delegate->calls.size() == 2; }, 5.0));
    EXPECT_EQ(delegate->calls.back(), "link wlan0");
}

TEST(WiFiProvider, StartFailsWhenThereIsNoEventConnection)
{
    const auto provider = FakeWiFiProvider::create();
    provider->setEventConnectionError(Error("pf.WiFi", 2, {}));
    const OptError error = provider->startMonitoring(WiFiEventType::LinkDidChange);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2);
    // A failed start must leave no trace, or the type would look monitored with nothing to deliver
    // its events.
    EXPECT_FALSE(provider->isMonitoring(WiFiEventType::LinkDidChange));
}

TEST(WiFiProvider, AGoneDelegateIsNotCalled)
{
    const auto provider = FakeWiFiProvider::create();
    auto delegate = std::make_shared<RecordingDelegate>();
    provider->setDelegate(delegate);
    ASSERT_FALSE(provider->startMonitoring(WiFiEventType::LinkDidChange));
    provider->postEvent(WiFiEventType::LinkDidChange, "wlan0");
    // Drops the last owner while an event is still queued. The provider keeps only a weak
    // reference, so it has to check at delivery time, not when the event is posted, that the
    // delegate still exists.
    delegate.reset();
    runMainLoopFor(0.05); // must not crash
    EXPECT_TRUE(provider->delegate().expired());
}

// The system provider on a machine that may have no Wi-Fi at all (CI): it
// must answer promptly and never mistake another link for a Wi-Fi one.
TEST(WiFiProvider, SystemProviderIgnoresLinksThatAreNotWiFi)
{
    const auto provider = WiFiProvider::shared();
    ASSERT_TRUE(provider);
    EXPECT_FALSE(provider->readInterface("lo"));
    EXPECT_FALSE(provider->readInterface("corvane-no-such-link"));
    for (const std::string &name : provider->interfaceNames()) {
        // An interface can disappear between the listing and the read, so an empty result is
        // accepted here.
        if (const auto state = provider->readInterface(name)) {
            EXPECT_EQ(state->name, name);
        }
    }
    // Without nl80211 in the kernel there are no events to listen to; with
    // it the connection opens and closes cleanly.
    if (!provider->startMonitoring(WiFiEventType::LinkDidChange)) {
        // Gives the open connection a moment to run on the loop before it is closed again.
        runMainLoopFor(0.1);
        provider->stopMonitoringAll();
    }
    // Holds on both paths: a failed start monitors nothing, and a successful one was stopped
    // above. The shared provider outlives this test, so monitoring must not be left on.
    EXPECT_FALSE(provider->isMonitoring(WiFiEventType::LinkDidChange));
}
