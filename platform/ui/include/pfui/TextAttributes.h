#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Color.h>
#include <pfui/Font.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <string>

namespace pfui {

enum class TextAlignment { Left = 0, Right = 1, Center = 2, Justified = 3, Natural = 4 };

enum class LineBreakMode {
    ByWordWrapping = 0,
    ByCharWrapping,
    ByClipping,
    ByTruncatingHead,
    ByTruncatingTail,
    ByTruncatingMiddle,
};

// The attributes that drawing and measuring of a string use.
struct PFUI_EXPORT TextAttributes
{
    Font font = Font::systemFontOfSize(12.0);
    // None draws in black, as the platform does.
    std::optional<Color> foregroundColor;
    TextAlignment alignment = TextAlignment::Natural;
    LineBreakMode lineBreakMode = LineBreakMode::ByWordWrapping;
};

// The size of the text on one line per line feed; an empty text is one line
// high and zero wide.
PFUI_EXPORT QSizeF sizeWithAttributes(const std::string &text, const TextAttributes &attributes);
// Draws the text with its top-left corner at the point in the current
// context, in the context's blend mode.
PFUI_EXPORT void drawAtPoint(const std::string &text, QPointF point,
                             const TextAttributes &attributes);
// Draws the text inside the rectangle, wrapped or truncated as the line
// break mode says, aligned as the alignment says.
PFUI_EXPORT void drawInRect(const std::string &text, const QRectF &rect,
                            const TextAttributes &attributes);
// The text shortened with an ellipsis to fit the width, as the mode says.
PFUI_EXPORT std::string elidedText(const std::string &text, double width, const Font &font,
                                   LineBreakMode mode);

} // namespace pfui
