#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/Value.h"

#include <optional>
#include <string_view>

// Property lists (XML and binary) to and from pf::Value.
//
// Every Value type has a form except null: dictionaries (keys in the order
// of the file), arrays, strings, integers, reals, booleans, dates and data.
// Reading notes:
// - Integers that only fit as unsigned 64-bit values (above INT64_MAX) are
//   read as reals, as Value keeps every such value; negative integers stay
//   integers.
// - Keyed-archive UIDs read as a dictionary {"CF$UID": integer}.
// - Dates carry microseconds in the binary form and whole seconds in the XML
//   form, as the formats define them.
// Writing limits: dates must lie within about 68 years of 2001-01-01
// (1932-12-13 to 2069-01-19, a signed 32-bit count of seconds), strings and
// keys may not contain NUL characters, and null has no form at all; any of
// these is an error (kPropertyListWriteInvalidError), as is input that is
// not a property list (kPropertyListReadCorruptError), both in
// kCocoaErrorDomain. Nothing here throws.
namespace pf::plist {

enum class Format { Xml, Binary };

// Reads XML or binary, recognised by content. *format, when given, tells
// which one it was.
PF_EXPORT std::optional<Value> parse(std::string_view bytes, OptError *error = nullptr,
                                     Format *format = nullptr);
PF_EXPORT std::optional<Value> parse(const Data &bytes, OptError *error = nullptr,
                                     Format *format = nullptr);

PF_EXPORT std::optional<Data> serialize(const Value &value, Format format,
                                        OptError *error = nullptr);

// nullopt when serialize() would accept the value, otherwise the reason.
PF_EXPORT OptError validate(const Value &value);

} // namespace pf::plist
