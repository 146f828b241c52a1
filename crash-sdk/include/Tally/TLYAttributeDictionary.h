#pragma once

#include "Tally/TLYDecimal.h"

#include "pf/Value.h"

#include <optional>
#include <string>

// The attributes of one event, under the kit's rules: at most 21 entries,
// string or number values only, keys and strings cut to 100 UTF-16 units
// (never inside a surrogate pair; invalid UTF-8 becomes U+FFFD), numbers
// that are not finite left out, booleans as "true"/"false", prices in
// millionths. A refused entry is skipped with a line that is always
// written ("[Tally] ..."); the rest of the event stays. Not thread-safe.
class TLYAttributeDictionary
{
public:
    static constexpr std::size_t kMaximumEntries = 21;
    static constexpr std::size_t kMaximumLength = 100;

    TLYAttributeDictionary() = default;
    // Adds every entry through addAttribute, in the dictionary's order.
    explicit TLYAttributeDictionary(const pf::Dictionary &dictionary);

    std::string description() const;
    const pf::Dictionary &dictionaryRepresentation() const { return m_rawDictionary; }
    const pf::Dictionary &rawDictionary() const { return m_rawDictionary; }
    // The entries, moved out.
    pf::Dictionary takeDictionary() && { return std::move(m_rawDictionary); }

    // A null value adds nothing and writes nothing.
    void addAttribute(const pf::Value &value, const std::string &key);
    void addBooleanAttribute(std::optional<bool> value, const std::string &key);
    void addPriceAttribute(const std::optional<TLYDecimal> &price, const std::string &key);

    static bool validAttributeValue(const pf::Value &value);
    // Null for a number that is not finite.
    static pf::Value serializeAttributeValue(const pf::Value &value);
    static std::string truncateString(const std::string &text);
    static std::optional<std::string> serializeSuccess(std::optional<bool> success);
    // Nullopt, with a line, above maximum() / 10^6.
    static std::optional<TLYDecimal> serializePriceToMicros(const TLYDecimal &price);
    static pf::Value serializeNumber(const pf::Value &number);

private:
    pf::Dictionary m_rawDictionary;
};

// A value as the kit's lines and descriptions show it.
std::string TLYDescribeValue(const pf::Value &value);
