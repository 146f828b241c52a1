#pragma once

#include <pfui/Font.h>

#include <cstdint>

namespace pfui::detail {

// What tells our fonts apart: the pixel size Font::toQFont() gives the Qt
// font, the weight and the family.
std::uint32_t fontCode(const Font &font);

// What the text caches of the GUI thread (Qt fonts, line widths) were made
// for: bumped when the application's fonts change, which makes them drop
// everything made before.
unsigned fontGeneration();
void fontsChanged();

// Whether this is the thread the Qt application runs on. The text caches
// live on that thread only and are never destroyed: Qt's fonts must not be
// let go after the application.
bool onGuiThread();

} // namespace pfui::detail
