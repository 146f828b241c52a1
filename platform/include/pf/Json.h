#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/Value.h"

#include <optional>
#include <string>
#include <string_view>

// JSON text to and from pf::Value.
//
// Reading keeps booleans, integers and reals apart ("true" is Bool, "1" is
// Integer, "1.0" and "1e0" are Real); integers outside the signed 64-bit
// range become reals. Input may be UTF-8 (with or without a byte-order
// mark), UTF-16 or UTF-32; anything malformed, including invalid UTF-8,
// yields an error in kCocoaErrorDomain with kPropertyListReadCorruptError.
// Nothing here throws.
namespace pf::json {

// Bit values of the reading options. The container and leaf options are
// accepted for callers that pass them along but change nothing: every Value
// is mutable.
enum ReadingOption : unsigned {
    MutableContainers = 1u << 0,
    MutableLeaves = 1u << 1,
    // A bare string, number, boolean or null is accepted as the whole text.
    FragmentsAllowed = 1u << 2,
};

enum WritingOption : unsigned {
    // Two-space indentation, one element per line, " : " after keys.
    PrettyPrinted = 1u << 0,
    // Dictionary keys in UTF-16 code-unit order instead of insertion order.
    SortedKeys = 1u << 1,
    // A top-level value that is neither an array nor a dictionary.
    WriteFragmentsAllowed = 1u << 2,
    // "/" written as is instead of the default "\/".
    WithoutEscapingSlashes = 1u << 3,
};

// Parses a complete JSON text; nullopt with the reason in *error on failure.
PF_EXPORT std::optional<Value> parse(std::string_view text, unsigned readingOptions = 0,
                                     OptError *error = nullptr);
PF_EXPORT std::optional<Value> parse(const Data &bytes, unsigned readingOptions = 0,
                                     OptError *error = nullptr);

// Writes a value as UTF-8 JSON text. Reals are written with the shortest
// form that reads back to the same double, always with a fraction or an
// exponent so that they read back as reals. Data, dates, non-finite reals,
// strings that are not valid UTF-8 and (without WriteFragmentsAllowed) a
// top level other than an array or dictionary are errors
// (kPropertyListWriteInvalidError).
PF_EXPORT std::optional<std::string> serialize(const Value &value, unsigned writingOptions = 0,
                                               OptError *error = nullptr);
PF_EXPORT std::optional<Data> serializeToData(const Value &value, unsigned writingOptions = 0,
                                              OptError *error = nullptr);

// Whether serialize() would accept the value with the given options.
PF_EXPORT bool isValidJsonObject(const Value &value, unsigned writingOptions = 0);

} // namespace pf::json
