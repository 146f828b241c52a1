#pragma once

#include "pfui/PlatformUIExport.h"

namespace pfui {

// Makes SIGTERM, SIGINT and SIGHUP quit the program as the menu's Quit does:
// on the main loop, Application::terminate() tells the delegate, saves the
// current user activity and leaves the main loop, so the program ends
// through its normal exit path and its settings are written. The handler
// serves one signal; a second one of them while quitting ends the process
// at once, as without a handler.
//
// Call on the main thread before the main loop runs; calling it again while
// a handler is installed changes nothing.
PFUI_EXPORT void installTerminationSignalHandler();

} // namespace pfui
