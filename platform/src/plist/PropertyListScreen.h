#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pf::plist::internal {

// Checks that the property-list library can read the bytes without harm:
// it recurses once per nesting level, copies every shared object, frees
// trees recursively and aborts on keys with NUL characters. Each gives the
// reason when the bytes must not reach it, nullopt when they may.
//
// `maxNodeDepth` bounds the number of nested objects on any path from the
// root, the root and the innermost scalar included.

// A binary property list ("bplist00"): the trailer, the offset table and
// every object reachable from the root are walked without recursion;
// references out of range, cycles, keys that are no strings or hold NUL,
// and object graphs that expand far beyond the file's size are refused.
std::optional<std::string> screenBinary(std::string_view bytes, std::size_t maxNodeDepth);

// An XML property list: it must be well-formed XML without entity
// declarations, with elements nested at most `maxElementDepth` deep.
std::optional<std::string> screenXml(std::string_view bytes, std::size_t maxElementDepth);

} // namespace pf::plist::internal
