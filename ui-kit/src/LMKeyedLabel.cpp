/*
 * Draws a key and a value side by side in a rounded outline, with the key cut out of a filled left
 * part. Every setter and a change of tint go through propertyDidChange(), since each can alter
 * both size and look. Layout and drawing measure the texts with the same attributes, which keeps
 * the frame and the drawn outline equal in size.
 */
#include <Lumenkit/LMKeyedLabel.h>
#include <Lumenkit/LMUIKitAdditions.h>

#include <pfui/BezierPath.h>
#include <pfui/GraphicsContext.h>

namespace {
// The rounded rectangle with chosen corners, reached by its plain name, as
// the kit's drawing additions register it; none when it is not there.
std::shared_ptr<pfui::BezierPath> roundedRect(const QRectF &rect, unsigned corners, double radius)
{
    auto result = pfui::BezierPath::performClassMethod(
        "bezierPathWithRoundedRect:byRoundingCorners:cornerRadii:",
        {rect, corners, QSizeF(radius, radius)});
    if (!result)
        return nullptr;
    // The result arrives as a std::any; one holding another type gives null here instead of an
    // exception.
    const auto *path = std::any_cast<std::shared_ptr<pfui::BezierPath>>(&*result);
    return path ? *path : nullptr;
}
} // namespace

LMKeyedLabel::LMKeyedLabel(const QRectF &frame) : LMView(frame)
{ }

LMKeyedLabel::LMKeyedLabel(const pfui::Coder &coder) : LMView(coder)
{ }

void LMKeyedLabel::propertyDidChange()
{
    pfui::View::setNeedsLayout(true);
    pfui::View::setNeedsDisplay(true);
}

void LMKeyedLabel::setKeyText(const std::string &text)
{
    m_keyText = text;
    propertyDidChange();
}

void LMKeyedLabel::setValueText(const std::string &text)
{
    m_valueText = text;
    propertyDidChange();
}

void LMKeyedLabel::setFont(const pfui::Font &font)
{
    m_font = font;
    propertyDidChange();
}

void LMKeyedLabel::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    propertyDidChange();
}

void LMKeyedLabel::setPadding(QSizeF padding)
{
    m_padding = padding;
    propertyDidChange();
}

pfui::TextAttributes LMKeyedLabel::textAttributes() const
{
    pfui::TextAttributes attributes;
    attributes.font = m_font;
    // White stands in for a missing tint, so the text always has a colour.
    attributes.foregroundColor = tintColor().value_or(pfui::Color::white());
    return attributes;
}

std::pair<QSizeF, QSizeF> LMKeyedLabel::measuredSizes() const
{
    const pfui::TextAttributes attributes = textAttributes();
    return {pfui::sizeWithAttributes(m_keyText, attributes),
            pfui::sizeWithAttributes(m_valueText, attributes)};
}

// Each text has padding on both sides, hence four widths: a key 30 wide and 14 high, a value 50
// wide and padding of 4 × 2 give 96 × 18. The height follows the key alone.
QSizeF LMKeyedLabel::intrinsicContentSize() const
{
    const auto [key, value] = measuredSizes();
    return QSizeF(key.width() + value.width() + 4 * m_padding.width(),
                  key.height() + 2 * m_padding.height());
}

void LMKeyedLabel::tintColorDidChange()
{
    propertyDidChange();
}

// The label sizes itself to its texts and keeps its top left corner, so a width or height set from
// outside lasts only until the next layout.
void LMKeyedLabel::layoutSubviews()
{
    setFrame(QRectF(frame().topLeft(), intrinsicContentSize()));
    setBackgroundColor(pfui::Color::clear());
}

void LMKeyedLabel::draw(const QRectF &dirtyRect)
{
    LMView::draw(dirtyRect);
    // This colour serves the stroke and the fill further down.
    if (auto tint = tintColor())
        tint->set();
    const pfui::TextAttributes attributes = textAttributes();
    const auto [key, value] = measuredSizes();
    const double px = m_padding.width();
    const double py = m_padding.height();
    // With a key 30 wide and padding of 4, the key starts at 4, its filled part ends at 38 and the
    // value starts at 42.
    const QPointF keyOrigin(px, py);
    const QPointF valueOrigin(3 * px + key.width(), py);
    // Both texts are drawn before the paths are looked up, so the label stays readable when no
    // rounded rectangle is available.
    pfui::drawAtPoint(m_keyText, keyOrigin, attributes);
    pfui::drawAtPoint(m_valueText, valueOrigin, attributes);

    const double height = key.height() + 2 * py;
    auto outline = roundedRect(QRectF(0, 0, 4 * px + key.width() + value.width(), height),
                               LMUIRectCornerAllCorners, m_cornerRadius);
    // Only the left corners are rounded, so the filled part ends in a straight edge towards the
    // value.
    auto keyPart = roundedRect(QRectF(0, 0, 2 * px + key.width(), height),
                               LMUIRectCornerTopLeft | LMUIRectCornerBottomLeft, m_cornerRadius);
    if (!outline || !keyPart)
        return;
    // Clipped to the outline, only the inner half of the 2-point line shows.
    outline->addClip();
    outline->setLineWidth(2.0);
    outline->stroke();
    keyPart->fill();
    pfui::drawAtPoint(m_valueText, valueOrigin, attributes);
    // Drawing the key in Clear mode erases its letters from the filled part, so what lies behind
    // shows through. It has to follow the fill, and the saved state keeps the mode from affecting
    // later drawing.
    if (auto *context = pfui::GraphicsContext::current()) {
        context->saveGState();
        context->setBlendMode(pfui::BlendMode::Clear);
        pfui::drawAtPoint(m_keyText, keyOrigin, attributes);
        context->restoreGState();
    }
}
