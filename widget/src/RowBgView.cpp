#include <Tidewatch/RowBgView.h>

#include <pfui/GraphicsContext.h>

RowBgView::RowBgView(const QRectF &frame) : pfui::View(frame)
{ }

RowBgView::RowBgView(const pfui::Coder &coder) : pfui::View(coder)
{ }

void RowBgView::setBackgroundColor(const std::optional<pfui::Color> &color)
{
    m_backgroundColor = color;
    setNeedsDisplay(true);
}

void RowBgView::draw(const QRectF &dirtyRect)
{
    if (m_backgroundColor) {
        m_backgroundColor->setFill();
        pfui::RectFill(dirtyRect);
    }
    pfui::View::draw(dirtyRect);
}
