#pragma once

#include <CorvaneCommon/Texts.h>

#include <pfui/MethodTable.h>
#include <pfui/Object.h>
#include <pfui/ObjectArgument.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Hand-off activity types, one per tab, in tab order.
inline constexpr const char *NetworkInfoActivityType = "net.brantwell.viewing.network-info";
inline constexpr const char *PingActivityType = "net.brantwell.viewing.ping";
inline constexpr const char *GeoIPActivityType = "net.brantwell.viewing.geoip";
inline constexpr const char *WhoisActivityType = "net.brantwell.viewing.whois";
inline constexpr const char *NSLookupActivityType = "net.brantwell.viewing.nslookup";
inline constexpr const char *DigActivityType = "net.brantwell.viewing.dig";
inline constexpr const char *LANScannerActivityType = "net.brantwell.viewing.lan-scanner";

// Hand-off user-info keys: the search text of a search-field screen, and
// the format version of the user info (always the number 1.0).
inline constexpr const char *HandoffDomainKey = "domain";
inline constexpr const char *HandoffVersionKey = "_handoff_version";
inline constexpr double HandoffVersion = 1.0;

// "---" without a value, else the localized "YES" or "NO".
std::string yesNoText(std::optional<bool> value);

// Text typed for a lookup tool (whois, nslookup, dig) that the tool would
// take as something other than one name: an option ("-hserver" makes whois
// ask another server) or more than one line (whois sends each to its
// server as a query). The localized reason it is refused, or nullopt when
// it may be passed on. The leading characters a tool reads as options are
// "-" for all; dig also reads "+" (+trace) and "@" (another server). Control
// characters (C0 and DEL) are refused anywhere.
std::optional<std::string> lookupTextRefusal(std::string_view text,
                                             std::string_view optionStarts = "-");

// The one argument a lookup tool gets for typed text: the text without the
// blanks around it, and a name with non-ASCII letters in its ASCII form
// (pf::HostResolver::asciiName, as every screen looks names up). The tools
// do not convert a name when their output is not a terminal: they would
// ask for its raw UTF-8 bytes, another name than the one typed. Text with
// blanks inside (whois free text) goes as typed, without the blanks around.
// nullopt, with the localized reason in refusal, for text that
// lookupTextRefusal() refuses, as typed or as converted, or a word that has
// no ASCII form.
std::optional<std::string> lookupToolArgument(std::string_view text, std::string_view optionStarts,
                                              std::string &refusal);

using pfui::addOutletSetter;
using pfui::objectArgument;
