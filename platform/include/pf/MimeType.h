#pragma once

#include "pf/PlatformExport.h"

#include <string>

namespace pf {

// The MIME type that the shared MIME database gives a file name by its
// extension alone (the file is not read), or "application/octet-stream"
// when the database knows none.
PF_EXPORT std::string mimeTypeForFileName(const std::string &fileName);

} // namespace pf
