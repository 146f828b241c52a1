/*
 * Paints an optional background colour beneath the base view's drawing and reports whether that
 * colour is opaque or absent.
 */
#include <Tidewatch/RowBgView.h>

#include <pfui/GraphicsContext.h>

#include <typeinfo>

RowBgView::RowBgView(const QRectF &frame) : pfui::View(frame)
{ }

RowBgView::RowBgView(const pfui::Coder &coder) : pfui::View(coder)
{ }

void RowBgView::setBackgroundColor(const std::optional<pfui::Color> &color)
{
    m_backgroundColor = color;
    setNeedsDisplay(true);
}

bool RowBgView::fillsInPlace() const
{
    return !m_backgroundColor || m_backgroundColor->alphaComponent() >= 1.0;
}

bool RowBgView::drawsOnlyOverInPlace() const
{
    // The type has to match exactly: a subclass may draw more than the fill, so it answers for
    // itself.
    return typeid(*this) == typeid(RowBgView) && fillsInPlace();
}

void RowBgView::draw(const QRectF &dirtyRect)
{
    if (m_backgroundColor) {
        m_backgroundColor->setFill();
        pfui::RectFill(dirtyRect);
    }
    pfui::View::draw(dirtyRect);
}
