#pragma once

#include <pfui/PlatformUIExport.h>

namespace pfui {

// Makes pf::BitmapImage decode with Qt's image reader and its format
// plug-ins (PNG, JPEG, GIF, BMP, ICO, and TIFF with the image-formats
// plug-ins). Done when the window-system library loads; calling it again
// does no harm.
PFUI_EXPORT void installImageDecoder();

} // namespace pfui
