#pragma once

#include "pf/PlatformExport.h"
#include "pf/URL.h"

#include <optional>
#include <string>

namespace pf {

// "file://" URLs for local paths, as session tasks take and give them.
PF_EXPORT URL fileURLWithPath(const std::string &path);
// The local path of a "file" URL; nullopt for any other URL.
PF_EXPORT std::optional<std::string> filePathOfURL(const URL &url);

} // namespace pf
