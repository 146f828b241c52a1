#pragma once

#include "pf/PlatformExport.h"

#include <optional>
#include <string>
#include <string_view>

namespace pf::str {

// Runs a text through an ICU transform, forward, over the whole text
// ("Any-Latin; Latin-ASCII; [:^ASCII:] Remove" spells a text in plain
// ASCII). nullopt when the transform is unknown or the text is not UTF-8.
PF_EXPORT std::optional<std::string> applyTransform(std::string_view text,
                                                    std::string_view transformId);

// Whether every byte of the text is ASCII, so that it converts without loss.
PF_EXPORT bool isAscii(std::string_view text);

} // namespace pf::str
