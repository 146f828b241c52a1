#pragma once

namespace pfui {

// A side of a rectangle by coordinate. Views here are flipped (Y grows
// downwards), so MaxY is the bottom side: a popover preferring it shows
// below its anchor.
enum class RectEdge { MinX = 0, MinY = 1, MaxX = 2, MaxY = 3 };

} // namespace pfui
