/*
 * Draws a push-style button and turns mouse presses into actions. Setters store a property and ask
 * for a redraw, and those going through contentDidChange() also discard the cached intrinsic size.
 * A press travels from mouseDown() through the cell's highlight flag to mouseUp(), which calls
 * performClick() to update the state and send the action. intrinsicContentSize() and draw() share
 * the same paddings and gaps, so a change to one set of numbers needs the same change in the
 * other.
 */
#include <pfui/Button.h>
#include <pfui/GraphicsContext.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pfui {

Button::Button(const QRectF &frame) : Control(frame)
{ }

Button::Button(const Coder &coder) : Control(coder)
{ }

// For changes that can alter the button's size as well as its look. Setters that affect the look
// alone call setNeedsDisplay() directly and spare the layout work.
void Button::contentDidChange()
{
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void Button::setTitle(const std::string &title)
{
    m_title = title;
    contentDidChange();
}

void Button::setImage(const Image &image)
{
    m_image = image;
    // A position is picked only while none is set, so an explicit choice survives a new image. The
    // title at this moment decides: if it is empty the result is ImageOnly, and draw() then leaves
    // out a title set later unless the position is changed too.
    if (!image.isNull() && m_imagePosition == ImagePosition::NoImage)
        m_imagePosition = m_title.empty() ? ImagePosition::ImageOnly : ImagePosition::ImageLeading;
    contentDidChange();
}

void Button::setAlternateImage(const Image &image)
{
    m_alternateImage = image;
    contentDidChange();
}

void Button::setImagePosition(ImagePosition position)
{
    m_imagePosition = position;
    contentDidChange();
}

void Button::setButtonType(ButtonType type)
{
    m_buttonType = type;
    contentDidChange();
}

void Button::setBezelStyle(BezelStyle style)
{
    m_bezelStyle = style;
    contentDidChange();
}

void Button::setBordered(bool flag)
{
    m_bordered = flag;
    contentDidChange();
}

void Button::setState(int state)
{
    // The state never enters intrinsicContentSize(), so a redraw is enough.
    m_state = state;
    setNeedsDisplay(true);
}

void Button::setContentTintColor(const std::optional<Color> &color)
{
    m_contentTint = color;
    setNeedsDisplay(true);
}

void Button::setEnabled(bool enabled)
{
    Control::setEnabled(enabled);
    // draw() dims the title and the image of a disabled button, hence the redraw.
    setNeedsDisplay(true);
}

// Decides whether performClick() changes m_state. For the remaining types a click only sends the
// action.
bool Button::togglesState() const
{
    switch (m_buttonType) {
    case ButtonType::PushOnPushOff:
    case ButtonType::Toggle:
    case ButtonType::Switch:
    case ButtonType::Radio:
    case ButtonType::OnOff:
        return true;
    default:
        return false;
    }
}

Image Button::displayedImage() const
{
    // Toggle-type buttons show their alternate image while on.
    const bool showsAlternate = (m_buttonType == ButtonType::Toggle && m_state == On)
        || (m_buttonType == ButtonType::MomentaryChange && cell()->isHighlighted());
    // Without an alternate image the normal one stays visible, so the button does not go blank
    // while on or pressed.
    if (showsAlternate && !m_alternateImage.isNull())
        return m_alternateImage;
    return m_image;
}

void Button::performClick()
{
    if (!isEnabled())
        return;
    // The state changes before the action is sent, so a handler that reads it sees the new value.
    // A radio button goes to On even if it was On already, while the other toggling types flip. A
    // state other than On, such as a mixed one, also becomes On.
    if (togglesState())
        setState(m_buttonType == ButtonType::Radio || m_state != On ? On : Off);
    sendAction();
}

void Button::mouseDown(const MouseEvent &)
{
    if (!isEnabled())
        return;
    cell()->setHighlighted(true);
}

// Completes a press begun by mouseDown(). The highlight doubles as the record that a press is
// under way, so a release without one is ignored. Releasing outside the bounds clears the
// highlight but sends no action, which lets the user cancel by dragging away.
void Button::mouseUp(const MouseEvent &event)
{
    if (!cell()->isHighlighted())
        return;
    cell()->setHighlighted(false);
    if (bounds().contains(event.locationInView))
        performClick();
}

static QSizeF imageSizeOf(const Image &image)
{
    return image.isNull() ? QSizeF(0, 0) : image.size();
}

QSizeF Button::intrinsicContentSize() const
{
    TextAttributes attributes;
    attributes.font = font();
    const QSizeF title = m_title.empty() ? QSizeF(0, 0) : sizeWithAttributes(m_title, attributes);
    // Measures the normal image even while displayedImage() would return the alternate, so the
    // button keeps its size when toggled.
    const QSizeF image = imageSizeOf(m_image);
    QSizeF content;
    switch (m_imagePosition) {
    case ImagePosition::NoImage:
        content = title;
        break;
    case ImagePosition::ImageOnly:
        content = image;
        break;
    case ImagePosition::ImageAbove:
    case ImagePosition::ImageBelow:
        content
            = QSizeF(std::max(image.width(), title.width()), image.height() + title.height() + 2);
        break;
    case ImagePosition::ImageOverlaps:
        content = title.expandedTo(image);
        break;
    default:
        // Side-by-side layout with a gap of 4. A 16x16 image and a 40x16 title give 16 + 4 + 40 =
        // 60 by 16.
        content
            = QSizeF(image.width() + 4 + title.width(), std::max(image.height(), title.height()));
        break;
    }
    // The extra 28 and 8 are the insets of 14 and 4 that draw() takes off each side. The 60x16
    // content above becomes 88x24, while content 10 high gives 18 and is raised to 21.
    if (m_bordered)
        return QSizeF(content.width() + 28, std::max(content.height() + 8, 21.0));
    return content;
}

void Button::draw(const QRectF &)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    const bool pressed = cell()->isHighlighted();
    QRectF content = bounds();
    if (m_bordered) {
        QPainterPath bezel;
        const double radius = m_bezelStyle == BezelStyle::Rounded ? 5.0 : 2.0;
        // The half-unit inset keeps the 1.0 wide outline, which straddles the path, inside the
        // bounds.
        bezel.addRoundedRect(bounds().adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        // A PushOnPushOff button keeps its pressed fill while On.
        const bool lit = pressed || (m_buttonType == ButtonType::PushOnPushOff && m_state == On);
        painter.fillPath(bezel, lit ? QColor(200, 200, 200) : QColor(255, 255, 255));
        painter.strokePath(bezel, QPen(QColor(170, 170, 170), 1.0));
        content = bounds().adjusted(14, 4, -14, -4);
    }

    Image image = displayedImage();
    // Only template images take the tint. Others are drawn in their own colours.
    if (image.isTemplate() && !image.isNull())
        image = image.tintedCopy(m_contentTint.value_or(Color::fromWhite(0.0, 0.85)));
    TextAttributes attributes;
    attributes.font = font();
    attributes.foregroundColor = Color::fromWhite(0.0, isEnabled() ? 0.85 : 0.35);
    attributes.alignment = TextAlignment::Center;
    attributes.lineBreakMode = LineBreakMode::ByTruncatingTail;
    const bool hasTitle = !m_title.empty() && m_imagePosition != ImagePosition::ImageOnly;
    const QSizeF titleSize = hasTitle ? sizeWithAttributes(m_title, attributes) : QSizeF(0, 0);
    const bool hasImage = !image.isNull() && m_imagePosition != ImagePosition::NoImage;

    // Both areas start as the whole content, so an image or title on its own is centred in it.
    // ImageOverlaps leaves them that way to stack the two.
    QRectF imageArea = content;
    QRectF titleArea = content;
    if (hasImage && hasTitle) {
        switch (m_imagePosition) {
        case ImagePosition::ImageAbove:
            // The title takes its own height at the bottom and the image gets the rest, less a gap
            // of 2. With content from 4 to 44 and a title 16 high, the title spans 28 to 44 and
            // the image area 4 to 26.
            titleArea = QRectF(content.left(), content.bottom() - titleSize.height(),
                               content.width(), titleSize.height());
            imageArea = QRectF(content.left(), content.top(), content.width(),
                               content.height() - titleSize.height() - 2);
            break;
        case ImagePosition::ImageBelow:
            titleArea = QRectF(content.left(), content.top(), content.width(), titleSize.height());
            imageArea = QRectF(content.left(), content.top() + titleSize.height() + 2,
                               content.width(), content.height() - titleSize.height() - 2);
            break;
        case ImagePosition::ImageRight:
        case ImagePosition::ImageTrailing:
            imageArea = QRectF(content.right() - image.size().width(), content.top(),
                               image.size().width(), content.height());
            titleArea = QRectF(content.left(), content.top(),
                               content.width() - image.size().width() - 4, content.height());
            break;
        case ImagePosition::ImageOverlaps:
            break;
        default:
            imageArea
                = QRectF(content.left(), content.top(), image.size().width(), content.height());
            titleArea = QRectF(content.left() + image.size().width() + 4, content.top(),
                               content.width() - image.size().width() - 4, content.height());
            break;
        }
    }
    if (hasImage) {
        // Scaled down proportionally to fit, centred.
        QSizeF size = image.size();
        // The cap of 1.0 prevents enlarging, and the inner max() avoids dividing by zero. A 32x32
        // image in a 16x20 area gets min(1, 0.5, 0.625) = 0.5 and is drawn 16x16.
        const double scale = std::min({1.0, imageArea.width() / std::max(1.0, size.width()),
                                       imageArea.height() / std::max(1.0, size.height())});
        // The area can turn negative when the title needs more room than there is. The image then
        // shrinks to nothing instead of being mirrored.
        size *= std::max(0.0, scale);
        QRectF target(QPointF(), size);
        target.moveCenter(imageArea.center());
        image.drawInRect(target, isEnabled() ? 1.0 : 0.5);
    }
    if (hasTitle) {
        // The line is as wide as the title area, not the text, so centring and tail truncation
        // work against the space available.
        QRectF line(QPointF(), QSizeF(titleArea.width(), titleSize.height()));
        line.moveCenter(titleArea.center());
        drawInRect(m_title, line, attributes);
    }
}

} // namespace pfui
