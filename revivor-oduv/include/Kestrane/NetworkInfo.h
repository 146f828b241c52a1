#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/NetlinkLink.h>
#include <pf/SCInterface.h>
#include <pf/Value.h>

#include <string>
#include <vector>

// Keys of the dictionaries below. Exported variables whose values are their
// names without the leading "k".
extern KESTRANE_EXPORT const char *kWiFiIP;
extern KESTRANE_EXPORT const char *kWiFiSubnetMask;
extern KESTRANE_EXPORT const char *kWWANIP;
extern KESTRANE_EXPORT const char *kWWANSubnetMask;
extern KESTRANE_EXPORT const char *kWiFiDataSent;
extern KESTRANE_EXPORT const char *kWiFiDataReceived;
extern KESTRANE_EXPORT const char *kWWANDataSent;
extern KESTRANE_EXPORT const char *kWWANDataReceived;
extern KESTRANE_EXPORT const char *kTotalDataSent;
extern KESTRANE_EXPORT const char *kTotalDataReceived;
extern KESTRANE_EXPORT const char *kWiFiPacketsSent;
extern KESTRANE_EXPORT const char *kWiFiPacketsReceived;
extern KESTRANE_EXPORT const char *kWWANPacketsSent;
extern KESTRANE_EXPORT const char *kWWANPacketsReceived;
extern KESTRANE_EXPORT const char *kTotalPacketsSent;
extern KESTRANE_EXPORT const char *kTotalPacketsReceived;

// The resolver's DNS servers, the addresses of the Wi-Fi and mobile-data
// interfaces and their traffic totals, as plain lists and dictionaries.
//
// Which links play which role: the Wi-Fi interface is the Wi-Fi provider's
// default interface; the mobile-data interface is the first link of type
// "WWAN". Traffic of the LAN hardware (links of type
// "Ethernet" and "IEEE80211") counts as Wi-Fi traffic, that of "WWAN"
// links as mobile data; other links (loopback, tunnels, bridges) count
// nowhere. Counters are the kernel's 64-bit ones.
class KESTRANE_EXPORT NetworkInfo
{
public:
    enum class TrafficRole { None, WiFi, WWAN };

    NetworkInfo() = default;
    virtual ~NetworkInfo();

    // Dotted-decimal IPv4 name servers of the resolver.
    virtual std::vector<std::string> getDNSServers() const;
    // Address and mask texts under kWiFiIP, kWiFiSubnetMask, kWWANIP and
    // kWWANSubnetMask; a key is absent when its interface has no IPv4
    // address. A later address of an interface replaces an earlier one.
    virtual pf::Dictionary getNetworkInterfacesInfo() const;
    // The twelve counters, each an unsigned 64-bit number; totals are the
    // Wi-Fi plus the WWAN sums.
    virtual pf::Dictionary getDataCounters() const;
    // There is no network activity indicator on this platform: calling
    // this is a programming error that ends the program, reporting the
    // exception "Method not implemented".
    [[noreturn]] virtual void setNetworkActivityIndicatorEnabled(bool enabled);

    // Whose traffic a link's counters count as, by its type.
    static TrafficRole trafficRoleFor(const pf::SCInterface &interface);
    // The same for a live link: a virtual link that is a bridge port (a
    // container's or virtual machine's end on the host) counts as nothing,
    // since its traffic crosses a real link too and would count twice.
    static TrafficRole trafficRoleFor(const pf::SCInterface &interface,
                                      const pf::NetlinkLink &link);
    // The names of the links that play the Wi-Fi and mobile-data roles, or
    // empty when none does.
    static std::string wifiInterfaceName();
    static std::string wwanInterfaceName(const std::vector<pf::SCInterface> &interfaces);
};
