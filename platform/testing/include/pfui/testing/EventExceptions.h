#pragma once

#include <string>

namespace pfui::testing {

// Delivers one event through the application's event loop to an object
// whose handler throws a pf::Exception with this name and reason, then runs
// the loop until it has been handled.
void throwFromEventHandler(const std::string &name, const std::string &reason);

} // namespace pfui::testing
