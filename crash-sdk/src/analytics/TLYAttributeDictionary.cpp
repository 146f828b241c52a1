/*
 * Collects the attributes of an analytics event, keeping them within limits on count, length and
 * type. The constructor and the typed add methods go through addAttribute, which checks a value,
 * shortens key and text, and then stores or removes the entry. Lengths are counted in UTF-16 units
 * although the text is UTF-8. Rejected input is dropped, in most cases with a warning, and never
 * reported to the caller.
 */
#include "Tally/TLYAttributeDictionary.h"

#include "Trellis/TRLLog.h"

#include "pf/Json.h"
#include "pf/Strings.h"

#include <cmath>

namespace {

constexpr const char *kCategory = "Tally";

bool isHighSurrogateStart(const std::string &text, std::size_t index)
{
    // A four-byte UTF-8 sequence is a surrogate pair in UTF-16.
    return (static_cast<unsigned char>(text[index]) & 0xF8) == 0xF0;
}

// UTF-8 byte length of the first `units` UTF-16 units of valid UTF-8,
// ending before a pair that would be split.
std::size_t prefixBytesForUnits(const std::string &text, std::size_t units)
{
    std::size_t bytes = 0;
    std::size_t counted = 0;
    while (bytes < text.size()) {
        const auto lead = static_cast<unsigned char>(text[bytes]);
        const std::size_t width = lead < 0x80 ? 1 : (lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4));
        const std::size_t unitCount = isHighSurrogateStart(text, bytes) ? 2 : 1;
        // With a limit of 3, "ab" followed by an emoji stops here: two units are counted, the
        // emoji needs two more, and the result is 2 bytes.
        if (counted + unitCount > units)
            break;
        counted += unitCount;
        bytes += width;
    }
    return bytes;
}

} // namespace

std::string TLYDescribeValue(const pf::Value &value)
{
    if (const std::string *text = value.stringIf())
        return *text;
    // Handled before the JSON step, which would write true or false in place of 1 or 0.
    if (const bool *flag = value.boolIf())
        return *flag ? "1" : "0";
    if (value.isNull())
        return "(null)";
    // Fragments must be allowed, since a bare number is not a whole JSON document.
    const auto json = pf::json::serialize(value, pf::json::WriteFragmentsAllowed);
    return json ? *json : "(value)";
}

TLYAttributeDictionary::TLYAttributeDictionary(const pf::Dictionary &dictionary)
{
    for (const auto &[key, value] : dictionary)
        addAttribute(value, key);
}

std::string TLYAttributeDictionary::description() const
{
    const auto json = pf::json::serialize(pf::Value(m_rawDictionary));
    return json ? *json : "{}";
}

void TLYAttributeDictionary::addAttribute(const pf::Value &value, const std::string &key)
{
    // A null value is ignored without a warning and leaves an existing entry alone.
    if (value.isNull())
        return;
    // The count is checked before the key, so a full dictionary takes no new value for a key it
    // already holds either.
    if (m_rawDictionary.size() >= kMaximumEntries) {
        TRLLog(TRLLogLevel::Warning, kCategory,
               "Maximum number of Event attributes exceeded. Ignoring entry %s:%s", key.c_str(),
               TLYDescribeValue(value).c_str());
        return;
    }
    if (!validAttributeValue(value)) {
        TRLLog(TRLLogLevel::Warning, kCategory,
               "Event attribute values must be of type NSString or NSNumber. Ignoring entry "
               "%s:%s",
               key.c_str(), TLYDescribeValue(value).c_str());
        return;
    }
    // Keys that are equal after truncation share one entry, and the later value replaces the
    // earlier.
    const std::string storedKey = truncateString(key);
    pf::Value serialized = serializeAttributeValue(value);
    // A number that can't be serialized, such as NaN, also removes the value stored under its key.
    if (serialized.isNull())
        m_rawDictionary.remove(storedKey);
    else
        m_rawDictionary.set(storedKey, std::move(serialized));
}

void TLYAttributeDictionary::addBooleanAttribute(std::optional<bool> value, const std::string &key)
{
    // Stored as the text "true" or "false"; an absent value turns into null, which addAttribute
    // skips.
    const std::optional<std::string> text = serializeSuccess(value);
    addAttribute(text ? pf::Value(*text) : pf::Value(), truncateString(key));
}

void TLYAttributeDictionary::addPriceAttribute(const std::optional<TLYDecimal> &price,
                                               const std::string &key)
{
    // A missing or rejected price ends up as null, so nothing is stored.
    std::optional<TLYDecimal> micros = price ? serializePriceToMicros(*price) : std::nullopt;
    addAttribute(micros ? micros->toValue() : pf::Value(), truncateString(key));
}

bool TLYAttributeDictionary::validAttributeValue(const pf::Value &value)
{
    return value.isString() || value.isNumber();
}

pf::Value TLYAttributeDictionary::serializeAttributeValue(const pf::Value &value)
{
    if (const std::string *text = value.stringIf())
        return pf::Value(truncateString(*text));
    if (value.isNumber())
        return serializeNumber(value);
    return pf::Value();
}

std::string TLYAttributeDictionary::truncateString(const std::string &text)
{
    // Invalid UTF-8 is repaired first, because prefixBytesForUnits trusts each lead byte for the
    // width of its sequence.
    const std::string valid = pf::str::isValidUtf8(text) ? text : pf::str::sanitizeUtf8(text);
    // UTF-8 never takes fewer bytes than UTF-16 takes units: a short text
    // needs no count.
    if (valid.size() <= kMaximumLength || pf::str::utf16Length(valid) <= kMaximumLength)
        return valid;
    TRLLog(TRLLogLevel::Warning, kCategory,
           "Maximum length for an Event attributes exceeded. Truncating to %u characters.",
           static_cast<unsigned>(kMaximumLength));
    return valid.substr(0, prefixBytesForUnits(valid, kMaximumLength));
}

std::optional<std::string> TLYAttributeDictionary::serializeSuccess(std::optional<bool> success)
{
    if (!success)
        return std::nullopt;
    return *success ? "true" : "false";
}

std::optional<TLYDecimal> TLYAttributeDictionary::serializePriceToMicros(const TLYDecimal &price)
{
    // The largest decimal divided by a million, so that the multiplication below can't overflow. A
    // price of 1.99 becomes 1990000.
    static const TLYDecimal limit = TLYDecimal::maximum().multiplyingByPowerOf10(-6);
    if (price.isNaN())
        return std::nullopt;
    if (price.compare(limit) > 0) {
        TRLLog(TRLLogLevel::Warning, kCategory,
               "Maximum value for a price attribute exceeded. Ignoring price attribute with "
               "value: %s",
               price.description().c_str());
        return std::nullopt;
    }
    return price.multiplyingByPowerOf10(6);
}

pf::Value TLYAttributeDictionary::serializeNumber(const pf::Value &number)
{
    // JSON has no form for infinity or NaN, so these become null; integers pass through unchanged.
    if (const double *real = number.realIf(); real && !std::isfinite(*real))
        return pf::Value();
    return number;
}
