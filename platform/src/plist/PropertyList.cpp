/*
 * Converts between Value trees and property-list bytes, binary or XML, with the plist library's
 * node tree as the middle step. Writing goes through toNode into owned nodes and then to one of
 * the two encoders. Reading screens the bytes first, lets the library parse them and copies its
 * nodes into Values through toValue. Both directions recurse once per level under the same
 * kMaxDepth, with the root at depth 0. A failure travels up as a null Node or nullopt, and parse
 * and serialize pass the reason on only if the caller gave an error slot.
 */
#include "pf/PropertyList.h"

#include "pf/SerializationErrors.h"
#include "pf/Strings.h"

#include "../core/ScopedCNumericLocale.h"
#include "PropertyListScreen.h"

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace pf::plist {

namespace {

// plist_free releases a node with everything below it, so one Node at the top owns a whole tree. A
// node attached to a parent must not have a Node of its own.
struct NodeDeleter
{
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

constexpr const char *kUidKey = "CF$UID";
// Deeper nesting than any real property list has. Reading and writing
// recurse once per level, so a damaged or hostile file nested a hundred
// thousand levels deep would otherwise run off the end of the stack.
constexpr int kMaxDepth = 512;

// The localized text is the same for each write failure; the specific reason sits under the debug
// key. corruptError does the same for reading.
Error invalidValueError(const std::string &reason)
{
    return Error(kCocoaErrorDomain, kPropertyListWriteInvalidError,
                 {{kLocalizedDescriptionKey,
                   "The data couldn't be written because it isn't in the correct format."},
                  {kDebugDescriptionErrorKey, reason}});
}

Error corruptError(const std::string &reason)
{
    return Error(kCocoaErrorDomain, kPropertyListReadCorruptError,
                 {{kLocalizedDescriptionKey,
                   "The data couldn't be read because it isn't in the correct format."},
                  {kDebugDescriptionErrorKey, reason}});
}

// Splits a date into the whole seconds and microseconds that the library
// stores, or fails when the seconds do not fit its 32-bit field.
bool splitDate(Date date, std::int32_t *seconds, std::int32_t *micros)
{
    const double value = date.timeIntervalSinceReferenceDate();
    if (!std::isfinite(value))
        return false;
    // Rounding down keeps the fraction non-negative even before 2001: -0.25 becomes -1 second and
    // 750000 microseconds, which add up to -0.25 again.
    double whole = std::floor(value);
    long long us = std::llround((value - whole) * 1e6);
    // Rounding can yield a full second: 1.9999999 gives 1 and 1000000, carried here to 2 and 0.
    // The range check has to follow, because the carry can push the seconds past the largest
    // 32-bit value.
    if (us >= 1000000) {
        whole += 1;
        us -= 1000000;
    }
    if (whole < std::numeric_limits<std::int32_t>::min()
        || whole > std::numeric_limits<std::int32_t>::max())
        return false;
    *seconds = static_cast<std::int32_t>(whole);
    *micros = static_cast<std::int32_t>(us);
    return true;
}

// The error pointer must not be null, here and in the node builders. NUL is refused because the
// text reaches the library as a C string, which would end at the first one.
bool checkString(const std::string &text, OptError *error)
{
    if (text.find('\0') != std::string::npos) {
        *error = invalidValueError("Strings and keys with NUL characters cannot be written.");
        return false;
    }
    if (!str::isValidUtf8(text)) {
        *error = invalidValueError("A string or key is not valid UTF-8.");
        return false;
    }
    return true;
}

Node toNode(const Value &value, int depth, OptError *error);

// If an item fails, the partly filled node is freed with the children added so far, and the error
// already holds the reason set further down.
Node arrayNode(const Array &array, int depth, OptError *error)
{
    Node node(plist_new_array());
    for (const Value &item : array) {
        Node child = toNode(item, depth + 1, error);
        if (!child)
            return nullptr;
        // The array takes over the child, so the Node has to let go of it; with two owners it
        // would be freed twice.
        plist_array_append_item(node.get(), child.release());
    }
    return node;
}

// The key is checked before its value is converted, so an entry with both at fault reports the
// key.
Node dictionaryNode(const Dictionary &dictionary, int depth, OptError *error)
{
    Node node(plist_new_dict());
    for (const auto &[key, item] : dictionary) {
        if (!checkString(key, error))
            return nullptr;
        Node child = toNode(item, depth + 1, error);
        if (!child)
            return nullptr;
        plist_dict_set_item(node.get(), key.c_str(), child.release());
    }
    return node;
}

// An array at depth 512 can still be written if it is empty; its items would be at depth 513 and
// are refused.
Node toNode(const Value &value, int depth, OptError *error)
{
    if (depth > kMaxDepth) {
        *error = invalidValueError("Too many nested arrays or dictionaries.");
        return nullptr;
    }
    switch (value.type()) {
    case Value::Type::Null:
        *error = invalidValueError("Null values have no property-list form.");
        return nullptr;
    case Value::Type::Bool:
        return Node(plist_new_bool(*value.boolIf() ? 1 : 0));
    case Value::Type::Integer:
        // The library keeps every integer in 64 unsigned bits and writes
        // them back as signed numbers.
        return Node(plist_new_uint(static_cast<std::uint64_t>(*value.integerIf())));
    case Value::Type::Real:
        return Node(plist_new_real(*value.realIf()));
    case Value::Type::String:
        if (!checkString(*value.stringIf(), error))
            return nullptr;
        return Node(plist_new_string(value.stringIf()->c_str()));
    case Value::Type::Data: {
        const Data &data = *value.dataIf();
        return Node(plist_new_data(reinterpret_cast<const char *>(data.data()), data.size()));
    }
    case Value::Type::Date: {
        std::int32_t seconds = 0;
        std::int32_t micros = 0;
        if (!splitDate(*value.dateIf(), &seconds, &micros)) {
            *error = invalidValueError(str::format(
                "The date %.17g (seconds since 2001-01-01) is outside the range that can be "
                "written.",
                value.dateIf()->timeIntervalSinceReferenceDate()));
            return nullptr;
        }
        return Node(plist_new_date(seconds, micros));
    }
    case Value::Type::Array:
        return arrayNode(*value.arrayIf(), depth, error);
    case Value::Type::Dictionary:
        return dictionaryNode(*value.dictionaryIf(), depth, error);
    }
    *error = invalidValueError("Unknown value type.");
    return nullptr;
}

// The library hands out integers as 64 raw bits; whether a value with the
// top bit set was negative or a large unsigned number shows only in its
// written form, so that rare case asks the XML writer.
Value integerValue(plist_t node)
{
    std::uint64_t bits = 0;
    plist_get_uint_val(node, &bits);
    // Up to 2^63 - 1 the signed and unsigned readings agree. Above that they differ: -1 has the
    // same 64 bits as 18446744073709551615.
    if (bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<long long>(bits));

    Node copy(plist_copy(node));
    char *xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    // The copy holds nothing but this integer, so a minus right after the tag settles its sign. If
    // no XML came back, the number counts as unsigned.
    const bool negative
        = xml && std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
    if (xml)
        plist_to_xml_free(xml);
    if (negative)
        return Value(static_cast<long long>(static_cast<std::int64_t>(bits)));
    return Value(static_cast<unsigned long long>(bits));
}

// The library's date getter truncates to whole microseconds and reports
// the fraction without its sign, which loses the sign of dates less than a
// second before 2001. Its binary writer keeps the exact double, so the date
// is read back from there: "bplist00", the marker 0x33, eight bytes of a
// big-endian double.
Date dateValue(plist_t node)
{
    Node copy(plist_copy(node));
    char *bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(copy.get(), &bytes, &length);
    // 17 is the 8 header bytes, the marker and the 8 bytes of the double, so the loop over bytes 9
    // to 16 stays inside the buffer.
    if (bytes && length >= 17 && std::memcmp(bytes, "bplist00", 8) == 0
        && static_cast<unsigned char>(bytes[8]) == 0x33) {
        std::uint64_t bits = 0;
        for (int i = 9; i < 17; ++i)
            bits = (bits << 8) | static_cast<unsigned char>(bytes[i]);
        plist_to_bin_free(bytes);
        return Date(std::bit_cast<double>(bits));
    }
    if (bytes)
        plist_to_bin_free(bytes);
    std::int32_t seconds = 0;
    std::int32_t micros = 0;
    plist_get_date_val(node, &seconds, &micros);
    // Used when the binary form is not as expected. The sign comes from the seconds alone: -3
    // seconds and 250000 microseconds give -3.25.
    const double magnitude = std::abs(seconds) + std::abs(micros) / 1e6;
    return Date(seconds < 0 ? -magnitude : magnitude);
}

// Each of these gives nullopt when the node nests deeper than kMaxDepth.
std::optional<Value> toValue(plist_t node, int depth);

// The items fetched still belong to the array node, so they get no Node here. One item that nests
// too deeply discards the whole array.
std::optional<Value> arrayValue(plist_t node, int depth)
{
    Array array;
    const std::uint32_t count = plist_array_get_size(node);
    array.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::optional<Value> item = toValue(plist_array_get_item(node, i), depth + 1);
        if (!item)
            return std::nullopt;
        array.push_back(std::move(*item));
    }
    return array;
}

// The iterator and each key are allocated for the caller and have to be freed on each way out; the
// items stay owned by the node.
std::optional<Value> dictionaryValue(plist_t node, int depth)
{
    Dictionary dictionary;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        char *key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
            std::free(key);
            break;
        }
        std::optional<Value> value = toValue(item, depth + 1);
        if (value)
            dictionary.set(key ? key : "", std::move(*value));
        std::free(key);
        // The optional still counts as set after its content was moved out, so this catches only a
        // failed conversion. The key is freed before the test because both outcomes need that.
        if (!value) {
            std::free(iter);
            return std::nullopt;
        }
    }
    std::free(iter);
    return dictionary;
}

std::optional<Value> toValue(plist_t node, int depth)
{
    if (depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN:
        return Value(plist_bool_val_is_true(node) != 0);
    case PLIST_UINT:
        return integerValue(node);
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return Value(real);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char *text = plist_get_string_ptr(node, &length);
        return Value(std::string(text ? text : "", text ? length : 0));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        const auto *begin = reinterpret_cast<const std::uint8_t *>(bytes);
        return Value(bytes ? Data(begin, begin + length) : Data());
    }
    case PLIST_DATE:
        return Value(dateValue(node));
    // Value has no UID type, so UID 5 becomes a dictionary with the single entry CF$UID = 5.
    case PLIST_UID: {
        std::uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        return Dictionary {{kUidKey, Value(static_cast<unsigned long long>(uid))}};
    }
    case PLIST_ARRAY:
        return arrayValue(node, depth);
    case PLIST_DICT:
        return dictionaryValue(node, depth);
    // Other node types become a null Value, not a failure; nullopt is kept for excessive depth.
    default:
        return Value();
    }
}

} // namespace

// The format is written only on success, and a successful parse leaves the error slot as it was,
// so callers have to judge by the returned optional.
std::optional<Value> parse(std::string_view bytes, OptError *error, Format *format)
{
    auto fail = [error](const std::string &reason) {
        if (error)
            *error = corruptError(reason);
        return std::nullopt;
    };
    if (bytes.empty())
        return fail("The data is empty.");
    // The library takes a 32-bit length; narrowing a larger size would silently drop its high
    // bits.
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return fail("The data is too large for a property list.");

    const auto length = static_cast<std::uint32_t>(bytes.size());
    const bool binary = plist_is_binary(bytes.data(), length) != 0;
    // The library trusts its input: whatever could crash it stops here.
    // The root element of an XML file adds one level.
    const auto refusal = binary ? internal::screenBinary(bytes, kMaxDepth + 1)
                                : internal::screenXml(bytes, kMaxDepth + 2);
    if (refusal)
        return fail(*refusal);
    // Reals in XML are decimal text, and the C number functions follow the locale's decimal sign.
    // The object stays in scope until the function returns, so it covers the conversion below too.
    const detail::ScopedCNumericLocale numericLocale;
    plist_t raw = nullptr;
    if (binary)
        plist_from_bin(bytes.data(), length, &raw);
    else
        plist_from_xml(bytes.data(), length, &raw);
    Node root(raw);
    if (!root)
        return fail(binary ? "The binary property list is damaged."
                           : "The data is neither a binary nor a well-formed XML property list.");
    // The root is depth 0, so depths 0 to 512 match the kMaxDepth + 1 nodes per path allowed to
    // the binary screen.
    std::optional<Value> value = toValue(root.get(), 0);
    if (!value)
        return fail("Too many nested arrays or dictionaries.");
    if (format)
        *format = binary ? Format::Binary : Format::Xml;
    return value;
}

std::optional<Value> parse(const Data &bytes, OptError *error, Format *format)
{
    return parse(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                 error, format);
}

std::optional<Data> serialize(const Value &value, Format format, OptError *error)
{
    // A local receives the reason because the node builders write through the pointer unchecked,
    // while the caller's may be null.
    OptError failure;
    Node root = toNode(value, 0, &failure);
    if (!root) {
        if (error)
            *error = failure;
        return std::nullopt;
    }

    const detail::ScopedCNumericLocale numericLocale;
    char *bytes = nullptr;
    std::uint32_t length = 0;
    if (format == Format::Binary)
        plist_to_bin(root.get(), &bytes, &length);
    else
        plist_to_xml(root.get(), &bytes, &length);
    if (!bytes) {
        if (error)
            *error = invalidValueError("The property list could not be encoded.");
        return std::nullopt;
    }
    const auto *begin = reinterpret_cast<const std::uint8_t *>(bytes);
    // The bytes are copied before the library's buffer is released, and each encoder's buffer goes
    // back through its own free function.
    Data data(begin, begin + length);
    if (format == Format::Binary)
        plist_to_bin_free(bytes);
    else
        plist_to_xml_free(bytes);
    return data;
}

// Builds the whole node tree and drops it at once, so it applies the same rules as serialize; an
// empty result means the value passed. The encoders do not run here, so a failure in them shows
// only in serialize.
OptError validate(const Value &value)
{
    OptError failure;
    toNode(value, 0, &failure);
    return failure;
}

} // namespace pf::plist
