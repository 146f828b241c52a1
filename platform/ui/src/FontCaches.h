#pragma once

#include <pfui/Font.h>

#include <cstdint>

namespace pfui::detail {

// What tells our fonts apart: the pixel size Font::toQFont() gives the Qt
// font, the weight and the family.
std::uint32_t fontCode(const Font &font);

// The application's or the system's fonts changed: what the text caches of
// the GUI thread (Qt fonts, widths, layouts) hold was made for the old ones.
void fontsChanged();
// Whether fonts changed since `seen` was last brought up to date here; a
// cache that starts at 0 and gets true drops everything it holds.
bool fontsChangedSince(unsigned &seen);

// Whether this is the thread the Qt application runs on. The text caches
// live on that thread only and are never destroyed: Qt's fonts must not be
// let go after the application.
bool onGuiThread();

} // namespace pfui::detail
