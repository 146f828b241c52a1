#pragma once

#include "Kestrane/KestraneExport.h"

#include <cstdint>
#include <string>

// Whether the network can be reached, as the reachability manager reports
// it. A plain enumeration over a signed 64-bit value, so any value can be
// held; those not listed read as unknown.
enum NetworkReachabilityStatus : std::int64_t {
    NetworkReachabilityStatusUnknown = -1,
    NetworkReachabilityStatusNotReachable = 0,
    // Through a wide-area (mobile) link; never produced on this platform.
    NetworkReachabilityStatusReachableViaWWAN = 1,
    // Through Wi-Fi or any other link.
    NetworkReachabilityStatusReachableViaWiFi = 2,
};

// "Unknown", "Not Reachable", "Reachable via WWAN" or "Reachable via WiFi";
// "Unknown" for any other value.
KESTRANE_EXPORT std::string NLStringFromNetworkReachabilityStatus(NetworkReachabilityStatus status);
