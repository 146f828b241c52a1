#pragma once

#include <pfui/Font.h>

#include <QPainter>
#include <QRectF>

#include <string_view>

namespace pfui::detail {

// Lines of text laid out once and drawn many times on the GUI thread. A
// table repaints the texts of its visible cells on every new row, and
// QPainter::drawText() lays out and shapes a text anew on every call; the
// layouts here are made as it makes them and drawn where it draws them, so
// the pixels are the same. Bounded: past a few hundred lines the layouts are
// dropped and made again.
class LaidOutLines
{
public:
    // Draws one line of text in the painter's font, as drawText(rect,
    // alignment | Qt::AlignTop, text) does with the painter clipped to the
    // rectangle already, or as it does with Qt::TextDontClip unclipped.
    // Returns false, having drawn nothing, for what it does not lay out
    // alike (line feeds, length variants, text going right to left, another
    // thread): the caller draws that itself.
    static bool draw(QPainter &painter, std::string_view text, const QRectF &rect,
                     Qt::Alignment alignment, const Font &font);
};

} // namespace pfui::detail
