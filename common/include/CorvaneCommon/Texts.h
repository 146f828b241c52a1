#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Texts shared by the programs Corvane and Tidewatch.

// The string table each program's own texts are looked up in.
inline constexpr const char *DefaultStringTable = "Localizable";

// The translation of the English text in the default table; the key
// itself when there is none.
std::string localizedString(std::string_view key);
// Traffic amounts: 1024 bytes and less (negative counts too) read as zero
// kilobytes; more in the 1024-based unit that fits.
std::string byteCountText(std::int64_t count);
// The same for unsigned traffic counters, all 64 bits of them.
std::string unsignedByteCountText(std::uint64_t count);
// The text, or "---" when there is none (an empty text stays empty).
std::string placeholderIfMissing(const std::optional<std::string> &text);
