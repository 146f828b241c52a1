#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pf {
class DispatchQueue;
class OperationQueue;
} // namespace pf

// Small helpers of the crash kit. The hex helpers, FLTUnlinkIfExists and
// FLTDuplicateString (before protection) are crash-safe; the hash, UUID,
// lookup and scheduling helpers use the heap and run outside crash time.

// Copy of a text in the context allocator's read-only region; null for null.
const char *FLTDuplicateString(const char *text);
// Removes a file; a missing file counts as success.
bool FLTUnlinkIfExists(const char *path);
// Looks the address up among the loaded images' dynamic symbols and calls
// `block` with (symbol, image path), "unknown" for a missing part, or
// (null, null) when the address is in no image.
void FLTDladdr(uint64_t address, const std::function<void(const char *, const char *)> &block);

// The last component of a path, trailing slashes ignored ("" stays "").
std::string FLTLastPathComponent(const std::string &path);
// A directory and a name joined with one slash.
std::string FLTJoinPath(const std::string &directory, const std::string &name);

void FLTHexFromByte(uint8_t byte, char out[2]);
// 0-15 for a hex digit of either case, 255 otherwise.
uint8_t FLTHexValueOfCharacter(char character);
// Zeroes 2 * length + 1 bytes of `out`, then writes two digits per byte.
void FLTHexEncodeBytes(const void *bytes, size_t length, char *out);
std::string FLTNSDataToHexString(std::string_view data);
// SHA-1 as 40 lower-case hex digits.
std::string FLTHashBytes(const void *bytes, size_t length);
std::string FLTHashNSData(std::string_view data);
// A random UUID, "XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX" in upper case.
std::string FLTGenerateUUID();
// The same, written into `text` (36 characters, no terminating zero).
void FLTGenerateUUID(char *text);
std::string FLTNormalizeUUID(std::string_view uuid);
std::string FLTGenerateNormalizedUUID();

void FLTDispatchAfter(const std::shared_ptr<pf::DispatchQueue> &queue, double seconds,
                      std::function<void()> block);
void FLTAddOperationAfter(const std::shared_ptr<pf::OperationQueue> &queue, double seconds,
                          std::function<void()> block);
