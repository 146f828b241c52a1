#pragma once

#include "pf/PlatformExport.h"

#include <string>

namespace pf {

// The resource folder of the shared library (or program) whose code holds
// `addressInLibrary`: "share/<name>" under the prefix the library was put
// in. For a library in "<prefix>/lib" or "<prefix>/lib/<multiarch>" (a build
// tree's "lib" included) that is the first of "<prefix>/share/<name>" that
// exists, else the one beside "lib". The folder need not exist; empty when
// the address lies in no loaded file.
PF_EXPORT std::string resourceDirectoryOfLibrary(const void *addressInLibrary,
                                                 const std::string &name);

} // namespace pf
