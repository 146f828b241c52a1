#pragma once

// Error codes and user-info keys shared by the JSON and property-list
// readers and writers. Both report in pf::kCocoaErrorDomain with the codes
// that stored error values and callers compare against.
namespace pf {

// Input that is not well-formed JSON or property-list data.
inline constexpr long kPropertyListReadCorruptError = 3840;
// A value that has no representation in the requested format.
inline constexpr long kPropertyListWriteInvalidError = 3852;

// Technical detail of a parse or write failure, for logs rather than users.
inline constexpr const char *kDebugDescriptionErrorKey = "NSDebugDescription";
// Byte offset in the input at which JSON parsing failed.
inline constexpr const char *kJsonErrorIndexKey = "NSJSONSerializationErrorIndex";

} // namespace pf
