#include <pfui/GraphicsContext.h>
#include <pfui/TextAttributes.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace pfui {

QSizeF sizeWithAttributes(const std::string &text, const TextAttributes &attributes)
{
    const QFontMetricsF metrics(attributes.font.toQFont());
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    double width = 0.0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const double height = metrics.height() + (lines.size() - 1) * metrics.lineSpacing();
    return QSizeF(width, height);
}

static QColor textColor(const TextAttributes &attributes, const GraphicsContext &context)
{
    // Clear blending (destination-out underneath) erases with an opaque source.
    if (context.blendMode() == BlendMode::Clear)
        return QColor(0, 0, 0, 255);
    return attributes.foregroundColor.value_or(Color::black()).toQColor();
}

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
    painter.drawText(QRectF(point, size), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                     QString::fromStdString(text));
    painter.restore();
}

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

std::string elidedText(const std::string &text, double width, const Font &font, LineBreakMode mode)
{
    const Qt::TextElideMode elide = elideMode(mode);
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
    painter.setClipRect(rect, Qt::IntersectClip);
    const Qt::Alignment alignment = horizontalAlignment(attributes.alignment) | Qt::AlignTop;
    const bool wraps = attributes.lineBreakMode == LineBreakMode::ByWordWrapping
        || attributes.lineBreakMode == LineBreakMode::ByCharWrapping;
    if (wraps) {
        const int wrap = attributes.lineBreakMode == LineBreakMode::ByWordWrapping
            ? Qt::TextWordWrap
            : Qt::TextWrapAnywhere;
        painter.drawText(rect, static_cast<int>(alignment) | wrap, QString::fromStdString(text));
    } else {
        const std::string shown
            = elidedText(text, rect.width(), attributes.font, attributes.lineBreakMode);
        painter.drawText(rect, static_cast<int>(alignment), QString::fromStdString(shown));
    }
    painter.restore();
}

} // namespace pfui
