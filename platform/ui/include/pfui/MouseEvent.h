#pragma once

#include <QPointF>

namespace pfui {

// A mouse event as views receive it: the location in the receiving view's
// own (flipped) coordinates and in the window's content.
struct MouseEvent
{
    enum class Button { Left, Right, Other };
    enum Modifier : unsigned { None = 0, Shift = 1, Control = 2, Option = 4, Command = 8 };

    QPointF locationInWindow;
    QPointF locationInView;
    Button button = Button::Left;
    int clickCount = 1;
    unsigned modifiers = None;
    // Scroll-wheel events: the distance scrolled in points (positive y away
    // from the user, as a wheel turned up).
    QPointF scrollingDelta;
};

} // namespace pfui
