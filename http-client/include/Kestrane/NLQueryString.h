#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLQueryStringPair.h>

#include <pf/Strings.h>
#include <pf/Value.h>

#include <string>
#include <string_view>
#include <vector>

// Percent-escapes a text for a query component: ASCII letters and digits
// and "-._~/?" stay, every other byte of the UTF-8 text becomes "%XX".
KESTRANE_EXPORT std::string NLPercentEscapedStringFromString(std::string_view string);

// Flattens parameters into pairs in query order: dictionary keys sorted by
// their UTF-16 code units, nested keys as "outer[inner]", array elements
// under "key[]" in array order.
KESTRANE_EXPORT std::vector<NLQueryStringPair>
NLQueryStringPairsFromDictionary(const pf::Dictionary &dictionary);
KESTRANE_EXPORT std::vector<NLQueryStringPair>
NLQueryStringPairsFromKeyAndValue(const pf::str::OptString &key, const pf::Value &value);

// The pairs of the parameters as "field=value" texts joined with "&".
KESTRANE_EXPORT std::string NLQueryStringFromParameters(const pf::Value &parameters);
