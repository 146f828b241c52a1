#pragma once

#include <pf/Value.h>

#include <string>

// The text by which a value stands in query strings and form fields: a
// string as it is, a number in its shortest form that reads back the same
// ("3", "1.5"), a boolean as "1" or "0", null as "<null>", and containers
// and data in the platform's description format.
std::string NLDescription(const pf::Value &value);
