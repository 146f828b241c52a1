#pragma once

#include <string>

namespace pf::testing {

// A new directory in the system's temporary folder for what lives as long as
// the test process: a shared certificate authority, the configuration home,
// the storage of the process-wide user defaults (which are written once more
// at exit). It is removed with everything in it when the process that made
// it exits normally; a child forked from that process never removes it.
// Returns the path, or an empty string with a failed expectation when no
// directory can be made.
std::string makeProcessTemporaryDirectory(const std::string &prefix);

} // namespace pf::testing
