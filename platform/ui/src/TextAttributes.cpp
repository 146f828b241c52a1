/*
 * Measures, shortens and paints strings with a font, colour, alignment and line break mode. Both
 * drawing functions paint into the current GraphicsContext, and do nothing when there is none.
 * They first offer the text to LaidOutLines and fall back on QPainter's own layout when it
 * declines; wrapped text goes straight to QPainter. Font, pen and clip are set between save() and
 * restore(), so the caller's painter state survives.
 */
#include "LaidOutLines.h"
#include "TextMeasurement.h"

#include <pf/Strings.h>
#include <pfui/GraphicsContext.h>
#include <pfui/TextAttributes.h>

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace pfui {

// The width is that of the widest line; the height is one line's height plus one lineSpacing for
// each line feed. "a\nb\n" has two line feeds, so its empty last line counts too: height + 2 *
// lineSpacing. An empty string still gets the height of one line.
QSizeF sizeWithAttributes(const std::string &text, const TextAttributes &attributes)
{
    // A line feed is never part of a longer UTF-8 sequence: the lines can be
    // cut apart before they are decoded.
    const std::string_view all = text;
    double width = 0.0;
    std::size_t lineFeeds = 0;
    for (std::size_t start = 0;; ++lineFeeds) {
        // After the last line feed find() gives npos, which min() turns into the end of the text;
        // that also ends the loop before lineFeeds is counted up again.
        const std::size_t end = std::min(all.find('\n', start), all.size());
        width = std::max(
            width,
            detail::TextMeasurement::lineAdvance(attributes.font, all.substr(start, end - start)));
        if (end == all.size())
            break;
        start = end + 1;
    }
    const auto metrics = detail::TextMeasurement::lineMetrics(attributes.font);
    return QSizeF(width, metrics.height + double(lineFeeds) * metrics.lineSpacing);
}

static QColor textColor(const TextAttributes &attributes, const GraphicsContext &context)
{
    // Clear blending (destination-out underneath) erases with an opaque source.
    if (context.blendMode() == BlendMode::Clear)
        return QColor(0, 0, 0, 255);
    return attributes.foregroundColor.value_or(Color::black()).toQColor();
}

// Natural gives the same result as Left.
static Qt::Alignment horizontalAlignment(TextAlignment alignment)
{
    switch (alignment) {
    case TextAlignment::Right:
        return Qt::AlignRight;
    case TextAlignment::Center:
        return Qt::AlignHCenter;
    case TextAlignment::Justified:
        return Qt::AlignJustify;
    case TextAlignment::Left:
    case TextAlignment::Natural:
        break;
    }
    return Qt::AlignLeft;
}

// The point is the top left corner of the text, not its baseline. The alignment and line break
// mode in the attributes play no part here.
void drawAtPoint(const std::string &text, QPointF point, const TextAttributes &attributes)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    painter.save();
    painter.setFont(attributes.font.toQFont());
    painter.setPen(textColor(attributes, *context));
    const QSizeF size = sizeWithAttributes(text, attributes);
    // Unclipped: a kept line is drawn without a clip of its own.
    if (!detail::LaidOutLines::draw(painter, text, QRectF(point, size),
                                    Qt::AlignLeft | Qt::AlignTop, attributes.font))
        painter.drawText(QRectF(point, size), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                         QString::fromStdString(text));
    painter.restore();
}

// Modes that do not truncate, the two wrapping ones among them, give ElideNone, on which
// elidedText() returns the first line at full length.
static Qt::TextElideMode elideMode(LineBreakMode mode)
{
    switch (mode) {
    case LineBreakMode::ByTruncatingHead:
        return Qt::ElideLeft;
    case LineBreakMode::ByTruncatingTail:
        return Qt::ElideRight;
    case LineBreakMode::ByTruncatingMiddle:
        return Qt::ElideMiddle;
    default:
        return Qt::ElideNone;
    }
}

// Whether the first line can be handed back as it is: valid UTF-8 (decoding
// would replace anything else) that fits the width, as Qt's eliding measures
// it, and holds no separator of length variants (U+009C), which Qt's
// eliding treats apart.
static bool fitsAsItIs(std::string_view line, double width, const Font &font)
{
    return line.find("\xC2\x9C") == std::string_view::npos && pf::str::isValidUtf8(line)
        && detail::TextMeasurement::lineAdvance(font, line) <= width;
}

// Works on the first line alone: "ab\ncd" can give "ab" but never a part of "cd". The early return
// spares a line that fits the conversion to QString and back.
std::string elidedText(const std::string &text, double width, const Font &font, LineBreakMode mode)
{
    const Qt::TextElideMode elide = elideMode(mode);
    const std::string_view firstLine = std::string_view(text).substr(0, text.find('\n'));
    if (elide != Qt::ElideNone && fitsAsItIs(firstLine, width, font))
        return std::string(firstLine);
    const QString line = QString::fromStdString(text).section(QLatin1Char('\n'), 0, 0);
    if (elide == Qt::ElideNone)
        return line.toStdString();
    return QFontMetricsF(font.toQFont()).elidedText(line, elide, width).toStdString();
}

void drawInRect(const std::string &text, const QRectF &rect, const TextAttributes &attributes)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    painter.save();
    painter.setFont(attributes.font.toQFont());
    painter.setPen(textColor(attributes, *context));
    // Intersecting keeps a clip the caller has already set; replacing it would let text show
    // outside that clip.
    painter.setClipRect(rect, Qt::IntersectClip);
    const Qt::Alignment alignment = horizontalAlignment(attributes.alignment) | Qt::AlignTop;
    const bool wraps = attributes.lineBreakMode == LineBreakMode::ByWordWrapping
        || attributes.lineBreakMode == LineBreakMode::ByCharWrapping;
    // Wrapped text keeps its line feeds and may fill several lines; in the other modes one line is
    // drawn, shortened to the width of the rectangle if the mode truncates.
    if (wraps) {
        const int wrap = attributes.lineBreakMode == LineBreakMode::ByWordWrapping
            ? Qt::TextWordWrap
            : Qt::TextWrapAnywhere;
        painter.drawText(rect, static_cast<int>(alignment) | wrap, QString::fromStdString(text));
    } else {
        const std::string shown
            = elidedText(text, rect.width(), attributes.font, attributes.lineBreakMode);
        if (!detail::LaidOutLines::draw(painter, shown, rect, alignment, attributes.font))
            painter.drawText(rect, static_cast<int>(alignment), QString::fromStdString(shown));
    }
    painter.restore();
}

} // namespace pfui
