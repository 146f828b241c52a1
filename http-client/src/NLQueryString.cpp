/*
 * Flattens nested parameters into field and value pairs, then escapes each pair and joins them
 * with "&". The recursion in appendPairs does the flattening and carries the key built so far,
 * while the text of each side comes from NLDescription only when a pair is encoded.
 */
#include "Kestrane/NLQueryString.h"

#include "NLObjectDescription.h"

#include <pf/URL.h>

#include <algorithm>

namespace {

// The query characters that may stand unescaped inside a parameter: the
// URL's query set without the delimiters ":#[]@" and "!$&'()*+,;=".
constexpr std::string_view kQueryComponentAllowedCharacters
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/?";

// Dictionaries extend the key with "[name]" and arrays with "[]"; anything else ends the recursion
// as one pair. So {b: [1, 2], a: {x: 3}} gives a[x]=3, b[]=1, b[]=2 before escaping. An empty
// container adds no pair.
void appendPairs(const pf::str::OptString &key, const pf::Value &value,
                 std::vector<NLQueryStringPair> &pairs)
{
    if (const pf::Dictionary *dictionary = value.dictionaryIf()) {
        std::vector<const pf::Dictionary::Entry *> entries;
        for (const pf::Dictionary::Entry &entry : *dictionary)
            entries.push_back(&entry);
        // Sorting by key fixes the order of the output; array elements keep theirs. The pointers
        // avoid copying entries and stay valid because the dictionary is not changed.
        std::stable_sort(entries.begin(), entries.end(), [](const auto *a, const auto *b) {
            return pf::str::compare(a->first, b->first) < 0;
        });
        for (const pf::Dictionary::Entry *entry : entries) {
            appendPairs(key ? *key + "[" + entry->first + "]" : entry->first, entry->second, pairs);
        }
    } else if (const pf::Array *array = value.arrayIf()) {
        // A top-level array has no key, so its elements get "(null)[]".
        const std::string arrayKey = key.value_or("(null)") + "[]";
        for (const pf::Value &element : *array)
            appendPairs(arrayKey, element, pairs);
    } else {
        pairs.emplace_back(key ? pf::Value(*key) : pf::Value(), value);
    }
}

} // namespace

NLQueryStringPair::NLQueryStringPair(pf::Value field, pf::Value value)
    : m_field(std::move(field)), m_value(std::move(value))
{ }

std::string NLQueryStringPair::URLEncodedStringValue() const
{
    const std::string field = NLPercentEscapedStringFromString(NLDescription(m_field));
    // A null value gives the bare field without "=", whereas an empty string gives "field=".
    if (m_value.isNull())
        return field;
    return field + "=" + NLPercentEscapedStringFromString(NLDescription(m_value));
}

std::string NLPercentEscapedStringFromString(std::string_view string)
{
    // Escaping works byte by byte on whole UTF-8 sequences, so a character
    // or a combining sequence is never split.
    return pf::URL::percentEncode(string, kQueryComponentAllowedCharacters);
}

std::vector<NLQueryStringPair> NLQueryStringPairsFromDictionary(const pf::Dictionary &dictionary)
{
    return NLQueryStringPairsFromKeyAndValue(std::nullopt, pf::Value(dictionary));
}

std::vector<NLQueryStringPair> NLQueryStringPairsFromKeyAndValue(const pf::str::OptString &key,
                                                                 const pf::Value &value)
{
    std::vector<NLQueryStringPair> pairs;
    appendPairs(key, value, pairs);
    return pairs;
}

std::string NLQueryStringFromParameters(const pf::Value &parameters)
{
    std::vector<std::string> texts;
    // Each side is escaped before joining, so a "&" or "=" inside the data cannot be taken for a
    // separator.
    for (const NLQueryStringPair &pair :
         NLQueryStringPairsFromKeyAndValue(std::nullopt, parameters))
        texts.push_back(pair.URLEncodedStringValue());
    return pf::str::join(texts, "&");
}
