#pragma once

#include "pf/PlatformExport.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pf {

// Named system values, under their conventional BSD names ("hw.model",
// "kern.osversion", ...), answered from this system's own sources: the
// firmware's DMI tables, /proc/sys/kernel, /proc/cpuinfo and uname. A name
// with no source here has no value.
//
// The files are read below a root directory ("/" normally; a fixture tree
// in tests), afresh on every call.
class PF_EXPORT SystemControl
{
public:
    explicit SystemControl(std::string rootDirectory = "/");

    // The value as text; nullopt for an unknown name, an unreadable or
    // empty source, or bytes that are not UTF-8. A value ends at its first
    // NUL byte, and the line feed that /proc files end with is dropped.
    std::optional<std::string> textValue(std::string_view name) const;
    // Numeric values ("hw.pagesize", "hw.ncpu").
    std::optional<long long> integerValue(std::string_view name) const;

    // The names textValue() knows.
    static std::vector<std::string> textNames();

    // The text of raw value bytes as textValue() reads them: up to the
    // first NUL, without a final line feed; nullopt for no bytes at all or
    // for bytes that are not UTF-8.
    static std::optional<std::string> textFromBytes(std::string_view bytes);

private:
    std::optional<std::string> fileValue(const std::string &relativePath) const;

    std::string m_root;
};

} // namespace pf
