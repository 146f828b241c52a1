/*
 * Draws a search field as a translucent white rounded box with white text. Sizes keep the base
 * cell's width but replace its height with the fixed Height, which LMSearchField uses as well.
 */
#include <Lumenkit/LMSearchFieldCell.h>

LMSearchFieldCell::LMSearchFieldCell(const pfui::Coder &coder)
    : pfui::SearchFieldCell(coder), m_bgPath(pfui::make<pfui::BezierPath>())
{
    setTextColor(pfui::Color::white());
    setFocusRingType(pfui::FocusRingType::None);
}

QSizeF LMSearchFieldCell::cellSize() const
{
    return QSizeF(pfui::SearchFieldCell::cellSize().width(), Height);
}

QSizeF LMSearchFieldCell::cellSizeForBounds(const QRectF &bounds) const
{
    return QSizeF(pfui::SearchFieldCell::cellSizeForBounds(bounds).width(), Height);
}

void LMSearchFieldCell::drawWithFrame(const QRectF &cellFrame, pfui::View &controlView)
{
    // Filled only, never outlined; the platform's bezel is not drawn.
    pfui::Color::fromDeviceRGBA(1.0, 1.0, 1.0, 0.15).setFill();
    // The path is reused between draws, so without this the earlier rectangles would pile up in
    // it.
    m_bgPath->removeAllPoints();
    m_bgPath->appendBezierPathWithRoundedRect(cellFrame, CornerRadius, CornerRadius);
    m_bgPath->setLineWidth(1.0);
    m_bgPath->fill();
    pfui::Color::white().set();
    drawInteriorWithFrame(cellFrame, controlView);
}
