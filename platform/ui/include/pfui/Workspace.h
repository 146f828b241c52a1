#pragma once

#include "pfui/PlatformUIExport.h"

#include <pf/URL.h>

namespace pfui {

// Opens URLs with the user's preferred programs (browser, mail program)
// through the desktop's URL handlers (xdg-open). Main thread only.
class PFUI_EXPORT Workspace
{
public:
    static Workspace &shared();

    // False when the desktop refused the URL (no program for it): the
    // caller says so to the user.
    bool openURL(const pf::URL &url);

private:
    Workspace() = default;
};

} // namespace pfui
