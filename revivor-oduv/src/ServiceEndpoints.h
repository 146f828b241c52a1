#pragma once

#include <string>

// Where the public-address, provider, geolocation and lookup services live.
// Each setting is read from an environment variable when it is set (also
// when set to an empty text), else from the user-defaults key of the same
// meaning in the "Kestrane" defaults suite, else from the built-in default:
//
//   setting            variable                    defaults key
//   IPv4 address page  CORVANE_IPV4_ADDRESS_URL    IPv4AddressURL
//   IPv6 address page  CORVANE_IPV6_ADDRESS_URL    IPv6AddressURL
//   own geolocation    CORVANE_GEOIP_URL           GeoIPURL
//   provider lookup    CORVANE_IPINFO_API_URL      IPInfoAPIURL
//   lookup service     CORVANE_API_BASE_URL        APIBaseURL
//
// The provider lookup URL and the lookup service base are read once, when
// the library loads; the three page URLs at each request.
namespace ServiceEndpoints {

std::string ipv4AddressPageURL();
std::string ipv6AddressPageURL();
std::string geoIPPageURL();
std::string initialIPInfoAPIURL();
std::string initialAPIBaseURL();

} // namespace ServiceEndpoints
