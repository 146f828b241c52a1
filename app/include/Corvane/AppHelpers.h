#pragma once

#include <CorvaneCommon/Texts.h>

#include <pfui/MethodTable.h>
#include <pfui/Object.h>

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
// take as an option rather than a name ("-hserver" makes whois ask another
// server): the localized reason it is refused, or nullopt when it may be
// passed on. The leading characters a tool reads as options are "-" for
// all; dig also reads "+" (+trace) and "@" (another server).
std::optional<std::string> optionLikeTextRefusal(std::string_view text,
                                                 std::string_view optionStarts = "-");

// The object argument of a message (an outlet setter's) as T; null when it
// is none or of another class.
template<typename T>
std::shared_ptr<T> objectArgument(const pfui::MessageArguments &arguments, std::size_t index = 0)
{
    return std::dynamic_pointer_cast<T>(
        pfui::messageArgument<std::shared_ptr<pfui::Object>>(arguments, index));
}

// Adds the outlet setter "selector" to the table: it keeps the message's
// object in the member (a weak or shared pointer) and answers whether the
// object was one of the member's class.
template<typename Self, typename Pointer>
void addOutletSetter(pfui::MethodTable &table, const char *selector, Pointer Self::*member)
{
    using Element = typename Pointer::element_type;
    pfui::addInstanceMethod<Self>(table, selector,
                                  [member](Self &self, const pfui::MessageArguments &arguments) {
                                      auto object = objectArgument<Element>(arguments);
                                      self.*member = object;
                                      return object != nullptr;
                                  });
}
