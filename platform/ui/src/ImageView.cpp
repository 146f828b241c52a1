/*
 * Shows one image within a control's bounds. The setters store a value and ask for a redraw; draw
 * then takes its rectangle from imageRect, which scales the image first and aligns the scaled size
 * second.
 */
#include <pfui/ImageView.h>

#include <algorithm>

namespace pfui {

ImageView::ImageView(const QRectF &frame) : Control(frame)
{ }

ImageView::ImageView(const Coder &coder) : Control(coder)
{ }

std::shared_ptr<ImageView> ImageView::imageViewWithImage(const Image &image)
{
    auto view = make<ImageView>();
    view->setImage(image);
    view->setFrameSize(image.size());
    return view;
}

void ImageView::setImage(const Image &image)
{
    m_image = image;
    // A new image can have another natural size, which intrinsicContentSize reports from the
    // image.
    invalidateIntrinsicContentSize();
    setNeedsDisplay(true);
}

void ImageView::setImageAlignment(Alignment alignment)
{
    m_alignment = alignment;
    setNeedsDisplay(true);
}

void ImageView::setImageScaling(Scaling scaling)
{
    m_scaling = scaling;
    setNeedsDisplay(true);
}

void ImageView::setContentTintColor(const std::optional<Color> &color)
{
    m_contentTint = color;
    setNeedsDisplay(true);
}

QSizeF ImageView::intrinsicContentSize() const
{
    if (m_image.isNull())
        return QSizeF(NoIntrinsicMetric, NoIntrinsicMetric);
    return m_image.size();
}

QRectF ImageView::imageRect() const
{
    const QRectF area = bounds();
    if (m_image.isNull())
        return QRectF();
    QSizeF size = m_image.size();
    // An empty size would make the divisions below divide by zero, so the result is a point at the
    // centre.
    if (size.isEmpty())
        return QRectF(area.center(), QSizeF(0, 0));
    // The smaller ratio keeps the whole image visible: 200x100 in a 100x100 area gives min(0.5, 1)
    // = 0.5, hence 100x50.
    const double fit = std::min(area.width() / size.width(), area.height() / size.height());
    switch (m_scaling) {
    case Scaling::ProportionallyDown:
        size *= std::min(1.0, fit);
        break;
    case Scaling::ProportionallyUpOrDown:
        size *= fit;
        break;
    case Scaling::AxesIndependently:
        return area;
    case Scaling::None:
        break;
    }
    // Centring is the default that the two switches override, one per axis; a corner such as
    // TopLeft appears in both. The 100x50 image above gets y = top + 25 when centred.
    double x = area.left() + (area.width() - size.width()) / 2;
    double y = area.top() + (area.height() - size.height()) / 2;
    switch (m_alignment) {
    case Alignment::Top:
    case Alignment::TopLeft:
    case Alignment::TopRight:
        y = area.top();
        break;
    case Alignment::Bottom:
    case Alignment::BottomLeft:
    case Alignment::BottomRight:
        y = area.bottom() - size.height();
        break;
    default:
        break;
    }
    switch (m_alignment) {
    case Alignment::Left:
    case Alignment::TopLeft:
    case Alignment::BottomLeft:
        x = area.left();
        break;
    case Alignment::Right:
    case Alignment::TopRight:
    case Alignment::BottomRight:
        x = area.right() - size.width();
        break;
    default:
        break;
    }
    return QRectF(QPointF(x, y), size);
}

void ImageView::draw(const QRectF &)
{
    if (m_image.isNull())
        return;
    // Tinting works on a local copy, so a later change of tint starts again from the untinted
    // image.
    Image shown = m_image;
    if (shown.isTemplate())
        shown = shown.tintedCopy(m_contentTint.value_or(Color::fromWhite(0.0, 0.85)));
    shown.drawInRect(imageRect());
}

} // namespace pfui
