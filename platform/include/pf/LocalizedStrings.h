#pragma once

#include "pf/PlatformExport.h"

#include <string>
#include <string_view>

namespace pf {

// The program's translated texts, looked up by their English text in named
// string tables. A table is a property-list dictionary (XML or binary) at
// "<resource directory>/<language>.lproj/<table>.strings"; the languages
// are tried in the user's order of preference (pf::HostInfo), each first
// as given ("pt-BR") and then by its language alone ("pt"), and "Base"
// last. Tables are read once and kept.
//
// All functions are thread-safe.
class PF_EXPORT LocalizedStrings
{
public:
    LocalizedStrings() = delete;

    // Where the program keeps its resources; the program sets it at start.
    // Until then no table is found and every lookup gives its fallback.
    // Setting it again drops the tables read so far.
    static void setResourceDirectory(std::string directory);
    static std::string resourceDirectory();

    // The translation of `key` in `table`; when there is none, `value`, or
    // the key itself when `value` is empty.
    static std::string localizedString(std::string_view key, std::string_view value,
                                       std::string_view table);
};

} // namespace pf
