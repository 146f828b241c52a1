/*
 * Forwards Tally events to the Harbor analytics class, if one is found at run time. Custom events
 * keep their own name and attributes after key cleaning. Predefined events are first renamed
 * through one table, and their attributes are then translated through a second table keyed by the
 * new name. Both kinds end in a single send call on the class's method table. The only state is
 * the class pointer, and without it events are dropped silently.
 */
#include "Tally/TLYHarborAnalyticsBridge.h"

#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYDecimal.h"
#include "Tally/TLYLogger.h"
#include "Tally/TLYPredefinedEvent.h"

#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"

#include "pf/Json.h"
#include "pf/Regex.h"
#include "pf/Strings.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

using KeyMapping = std::vector<std::pair<std::string, std::string>>;

// Counted in UTF-16 units, not bytes or characters; see prefixUnits.
constexpr std::size_t kMaximumNameLength = 40;

// Tally name to Harbor name. A name not listed here goes through unchanged.
const std::map<std::string, std::string> &eventNames()
{
    static const std::map<std::string, std::string> names = {
        {"content_view", "select_content"},
        {"share", "share"},
        {"sign_up", "sign_up"},
        {"login", "login"},
        {"search", "search"},
        {"purchase", "ecommerce_purchase"},
        {"add_to_cart", "add_to_cart"},
        {"start_checkout", "begin_checkout"},
        {"level_start", "level_start"},
        {"level_end", "level_end"},
        {"invite", "invite"},
        {"rating", "rate_content"},
    };
    return names;
}

// Keyed by the Harbor name, so the event has to be renamed before its parameters are looked up.
// Each pair holds the Tally key first and the Harbor key second. Tally keys that have no pair are
// left out of the result, so a new predefined attribute needs an entry here to be sent.
const std::map<std::string, KeyMapping> &keyMappings()
{
    static const std::map<std::string, KeyMapping> mappings = {
        {"select_content",
         {{"content_type", "content_type"},
          {"content_id", "item_id"},
          {"content_name", "item_name"}}},
        {"share",
         {{"content_type", "content_type"},
          {"content_id", "item_id"},
          {"content_name", "item_name"},
          {"method", "method"}}},
        {"sign_up", {{"method", "method"}, {"success", "success"}}},
        {"login", {{"method", "method"}, {"success", "success"}}},
        {"search", {{"query", "search_term"}}},
        {"ecommerce_purchase",
         {{"currency", "currency"},
          {"item_price", "value"},
          {"success", "success"},
          {"item_type", "item_category"},
          {"item_id", "item_id"},
          {"item_name", "item_name"}}},
        {"add_to_cart",
         {{"item_type", "item_category"},
          {"item_id", "item_id"},
          {"item_name", "item_name"},
          {"item_price", "price"},
          {"currency", "currency"}}},
        {"begin_checkout",
         {{"currency", "currency"}, {"total_price", "value"}, {"item_count", "quantity"}}},
        {"rate_content",
         {{"rating", "rating"},
          {"content_type", "content_type"},
          {"content_id", "item_id"},
          {"content_name", "item_name"}}},
        {"level_start", {{"level_name", "level_name"}}},
        {"level_end", {{"level_name", "level_name"}, {"score", "score"}, {"success", "success"}}},
        {"invite", {{"method", "method"}}},
    };
    return mappings;
}

// Millionths back to units, as a floating number.
pf::Value unitsFromMillionths(const pf::Value &value)
{
    // An integer 1990000 becomes 1.99. A real number goes through its JSON text, so the decimal
    // shift works on the printed digits and the conversion to double comes last. A value that
    // yields no decimal, such as a string, is returned as it came.
    std::optional<TLYDecimal> decimal;
    if (const std::int64_t *integer = value.integerIf())
        decimal = TLYDecimal(*integer);
    else if (value.isReal())
        decimal = TLYDecimal::fromString(
            pf::json::serialize(value, pf::json::WriteFragmentsAllowed).value_or("0"));
    if (!decimal)
        return value;
    return pf::Value(decimal->multiplyingByPowerOf10(-6).toDouble());
}

// Keeps the longest prefix that fits in the given number of UTF-16 units. Characters above 0xFFFF
// take two units there and are kept or dropped whole: with a limit of 40, 39 letters followed by
// an emoji give 39 letters, since 39 + 2 is over the limit.
std::string prefixUnits(const std::string &text, std::size_t units)
{
    std::u32string kept;
    std::size_t counted = 0;
    for (const char32_t c : pf::str::toUtf32(text)) {
        const std::size_t width = c > 0xFFFF ? 2 : 1;
        if (counted + width > units)
            break;
        counted += width;
        kept.push_back(c);
    }
    return pf::str::fromUtf32(kept);
}

// Text for the debug log; parameters that can't be serialized show as "{}".
std::string describe(const pf::Dictionary &parameters)
{
    return pf::json::serialize(pf::Value(parameters)).value_or("{}");
}

} // namespace

// The class is looked up once, at construction. One registered later is not picked up by an
// existing bridge.
TLYHarborAnalyticsBridge::TLYHarborAnalyticsBridge()
    : TLYHarborAnalyticsBridge(TRLClassRegistry::classNamed("HBRAnalytics"))
{ }

TLYHarborAnalyticsBridge::TLYHarborAnalyticsBridge(std::shared_ptr<TRLClass> harborAnalyticsClass)
{
    // A class without the expected selector is treated like a missing one, so a stored pointer
    // means that send can be called.
    if (harborAnalyticsClass && harborAnalyticsClass->respondsToSelector(kSelector))
        m_harborAnalytics = std::move(harborAnalyticsClass);
}

void TLYHarborAnalyticsBridge::logEvent(const TLYEvent &event)
{
    // This check also covers send, which uses the pointer without testing it. Events that are
    // neither custom nor predefined fall through both casts and are ignored.
    if (!m_harborAnalytics)
        return;
    if (const auto *custom = dynamic_cast<const TLYCustomEvent *>(&event))
        logCustomEvent(*custom);
    else if (const auto *predefined = dynamic_cast<const TLYPredefinedEvent *>(&event))
        logPredefinedEvent(*predefined);
}

void TLYHarborAnalyticsBridge::logCustomEvent(const TLYCustomEvent &event)
{
    const std::string name = sanitizeEventName(event.customEventName());
    const pf::Dictionary parameters
        = customParametersFromCustomAttributes(event.customAttributes());
    TLYLogger::sharedLogger().log("Logging custom event to Harbor. <%s\n%s>", name.c_str(),
                                  describe(parameters).c_str());
    send(name, parameters);
}

void TLYHarborAnalyticsBridge::logPredefinedEvent(const TLYPredefinedEvent &event)
{
    const pf::Dictionary &predefined = event.predefinedAttributes().dictionaryRepresentation();
    const std::string name
        = harborEventNameForTallyEventName(event.predefinedEventName(), predefined);
    // The name passed here is the final Harbor name, as it selects the key mapping and the rules
    // for "success".
    const pf::Dictionary parameters = harborEventParameters(
        predefined, event.customAttributes().dictionaryRepresentation(), name);
    TLYLogger::sharedLogger().log("Logging predefined event to Harbor. <%s\n%s>", name.c_str(),
                                  describe(parameters).c_str());
    send(name, parameters);
    // A finished level is reported a second time as a score, with the same parameters.
    if (name == "level_end")
        send("post_score", parameters);
}

// Needs m_harborAnalytics to be set; logEvent makes sure of that. The method is a class method,
// hence the null receiver.
void TLYHarborAnalyticsBridge::send(const std::string &name, const pf::Dictionary &parameters) const
{
    m_harborAnalytics->methodTable().send(nullptr, pfui::MethodTable::Kind::Class, kSelector,
                                          {std::string("fab"), name, parameters});
}

std::string TLYHarborAnalyticsBridge::harborEventNameForTallyEventName(
    const std::string &name, const pf::Dictionary &predefinedAttributes)
{
    // The table lookup comes before the failure check, because that check knows Harbor names only.
    // For example "purchase" becomes "ecommerce_purchase", and with success "false" it ends as
    // "failed_ecommerce_purchase".
    const auto found = eventNames().find(name);
    const std::string mapped = found == eventNames().end() ? name : found->second;
    return shouldUseFailedEventName(mapped, predefinedAttributes) ? failedEventName(mapped)
                                                                  : mapped;
}

bool TLYHarborAnalyticsBridge::shouldUseFailedEventName(const std::string &name,
                                                        const pf::Dictionary &predefinedAttributes)
{
    // Only the string "false" marks a failure. A value of another type leaves the normal name in
    // place.
    const pf::Value &success = predefinedAttributes.get("success");
    return isFailableEvent(name) && success.isString() && success.toString() == "false";
}

std::string TLYHarborAnalyticsBridge::failedEventName(const std::string &name)
{
    return "failed_" + name;
}

pf::Dictionary
TLYHarborAnalyticsBridge::harborEventParameters(const pf::Dictionary &predefinedAttributes,
                                                const pf::Dictionary &customAttributes,
                                                const std::string &harborEventName)
{
    // Custom attributes go in first, so a predefined parameter replaces a custom one with the same
    // key. A custom "method" on a share event gives way to the predefined "method", for example.
    pf::Dictionary combined = customParametersFromCustomAttributes(customAttributes);
    for (const auto &[key, value] : predefinedParameters(predefinedAttributes, harborEventName))
        combined.set(key, value);
    return combined;
}

pf::Dictionary
TLYHarborAnalyticsBridge::customParametersFromCustomAttributes(const pf::Dictionary &attributes)
{
    pf::Dictionary parameters;
    // Different names can become the same key: "a b" and "a-b" both turn into "a_b", and the one
    // visited last stays.
    for (const auto &[key, value] : attributes)
        parameters.set(sanitizeAttributeName(key), value);
    return parameters;
}

pf::Dictionary
TLYHarborAnalyticsBridge::predefinedParameters(const pf::Dictionary &predefinedAttributes,
                                               const std::string &harborEventName)
{
    pf::Dictionary parameters;
    // An event name without a mapping gives no predefined parameters; its custom attributes are
    // still sent.
    const auto mapping = keyMappings().find(harborEventName);
    if (mapping == keyMappings().end())
        return parameters;
    for (const auto &[from, to] : mapping->second) {
        // Attributes the event doesn't carry are skipped, so no empty values are sent.
        const pf::Value *value = predefinedAttributes.find(from);
        if (!value)
            continue;
        // Prices arrive in millionths and leave in units. "success" arrives as text and leaves as
        // 1 or 0, where anything but "true" counts as 0.
        if (from == "item_price" || from == "total_price")
            parameters.set(to, unitsFromMillionths(*value));
        else if (from == "success")
            parameters.set(to, value->toString() == "true" ? 1 : 0);
        else
            parameters.set(to, *value);
    }
    // The event stands for one item, so its total value equals its price. The price is copied
    // before the call to set, because the pointer refers into the dictionary being changed.
    if (harborEventName == "add_to_cart") {
        parameters.set("quantity", 1);
        if (const pf::Value *price = parameters.find("price"))
            parameters.set("value", pf::Value(*price));
    }
    // These events show the outcome in their name, so the flag is dropped. Others, such as
    // level_end, keep it as 1 or 0.
    if (isFailableEvent(harborEventName))
        parameters.remove("success");
    return parameters;
}

// Expects Harbor names: "ecommerce_purchase" matches, while Tally's "purchase" does not.
bool TLYHarborAnalyticsBridge::isFailableEvent(const std::string &name)
{
    return name == "login" || name == "ecommerce_purchase" || name == "sign_up";
}

const std::vector<std::string> &TLYHarborAnalyticsBridge::harborReservedKeys()
{
    static const std::vector<std::string> keys = {
        "app_clear_data",
        "app_exception",
        "app_remove",
        "app_upgrade",
        "app_install",
        "app_update",
        "harbor_campaign",
        "error",
        "first_open",
        "first_visit",
        "in_app_purchase",
        "notification_dismiss",
        "notification_foreground",
        "notification_open",
        "notification_receive",
        "os_update",
        "session_start",
        "user_engagement",
        "ad_exposure",
        "adunit_exposure",
        "ad_query",
        "ad_activeview",
        "ad_impression",
        "ad_click",
        "screen_view",
        "harbor_extra_parameter",
    };
    return keys;
}

// Turns any non-empty name into a key that starts with a letter, holds only letters, numbers and
// underscores, and avoids reserved names. "42 items!" first becomes "42_items_" and then
// "trellis_42_items_". An empty name is returned as it is, so callers pick their own substitute
// beforehand.
std::string TLYHarborAnalyticsBridge::sanitizeKeyName(const std::string &name)
{
    if (name.empty())
        return name;
    // The plus sign makes a whole run of disallowed characters one match, so "a - b" gives "a_b"
    // and not "a___b".
    static const std::optional<pf::Regex> disallowed
        = pf::Regex::compile("[^\\p{L}\\p{Nd}\\p{Nl}_]+");
    static const std::optional<pf::Regex> leadingLetter = pf::Regex::compile("^\\p{L}");
    std::string result;
    std::size_t copied = 0;
    // Copies the text between matches and puts one underscore in place of each match. The tail
    // after the last match is added below the loop; with no match, that is the whole name.
    for (const pf::Regex::Match &match : disallowed->matches(name)) {
        const auto range = *match.range(0);
        result.append(name, copied, range.offset - copied);
        result.push_back('_');
        copied = range.offset + range.length;
    }
    result.append(name, copied, std::string::npos);
    const char *prefix = "trellis_";
    if (!leadingLetter->firstMatch(result))
        result = prefix + result;
    // The prefix is added at most once in this function. Once the result starts with "trellis_",
    // it matches none of these beginnings and none of the reserved keys.
    for (const char *reserved : {"harbor_", "google_", "ga_"})
        if (result.rfind(reserved, 0) == 0)
            result = prefix + result;
    // Reserved keys are compared as whole names: "error" becomes "trellis_error", but "error_code"
    // stays.
    const auto &keys = harborReservedKeys();
    if (std::find(keys.begin(), keys.end(), result) != keys.end())
        result = prefix + result;
    return result;
}

std::string TLYHarborAnalyticsBridge::sanitizeEventName(const std::string &name)
{
    if (name.empty())
        return "trellis_unnamed_event";
    // The cut comes last so that an added prefix counts toward the limit. A 36-letter name behind
    // the 8 characters of "trellis_" makes 44, and its last 4 letters are cut.
    return prefixUnits(sanitizeKeyName(name), kMaximumNameLength);
}

std::string TLYHarborAnalyticsBridge::sanitizeAttributeName(const std::string &name)
{
    if (name.empty())
        return "trellis_unnamed_parameter";
    // Same order as for event names: clean first, then cut. Long names that differ only after the
    // cut share one key.
    return prefixUnits(sanitizeKeyName(name), kMaximumNameLength);
}
