/*
 * Works out where each web service lives by trying an environment variable, then a user-defaults
 * key, then a built-in text, with one shared helper behind the five public functions. No result is
 * kept between calls, so how long a value stays in use is up to the caller.
 */
#include "ServiceEndpoints.h"

#include <pf/UserDefaults.h>

#include <cstdlib>

namespace {

// Public services whose replies carry the keys the library reads.
constexpr const char *kDefaultIPv4AddressPage = "https://api.ipify.org/?format=json";
constexpr const char *kDefaultIPv6AddressPage = "https://api6.ipify.org/?format=json";
constexpr const char *kDefaultGeoIPPage = "https://ipwhois.app/json/";
constexpr const char *kDefaultIPInfoAPIURL = "http://ip-api.com/json/?fields=isp,query";
// The lookup service has no public counterpart: no default.
constexpr const char *kDefaultAPIBaseURL = "";

constexpr const char *kDefaultsSuite = "Kestrane";

std::string setting(const char *variable, const char *defaultsKey, const char *fallback)
{
    // getenv gives null just for an unset variable. One set to an empty text therefore ends the
    // search here, and neither the defaults nor the fallback is looked at.
    if (const char *value = std::getenv(variable))
        return value;
    pf::UserDefaults defaults(kDefaultsSuite);
    if (auto value = defaults.stringForKey(defaultsKey))
        return *value;
    return fallback;
}

} // namespace

namespace ServiceEndpoints {

std::string ipv4AddressPageURL()
{
    return setting("CORVANE_IPV4_ADDRESS_URL", "IPv4AddressURL", kDefaultIPv4AddressPage);
}

std::string ipv6AddressPageURL()
{
    return setting("CORVANE_IPV6_ADDRESS_URL", "IPv6AddressURL", kDefaultIPv6AddressPage);
}

std::string geoIPPageURL()
{
    return setting("CORVANE_GEOIP_URL", "GeoIPURL", kDefaultGeoIPPage);
}

std::string initialIPInfoAPIURL()
{
    return setting("CORVANE_IPINFO_API_URL", "IPInfoAPIURL", kDefaultIPInfoAPIURL);
}

std::string initialAPIBaseURL()
{
    return setting("CORVANE_API_BASE_URL", "APIBaseURL", kDefaultAPIBaseURL);
}

} // namespace ServiceEndpoints
