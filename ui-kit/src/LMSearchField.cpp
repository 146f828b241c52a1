/*
 * Provides a search field locked to its cell's fixed height: setFrame ignores the requested height
 * and takes a negative width by its magnitude, so -120 becomes 120.
 */
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMSearchField.h>
#include <Lumenkit/LMSearchFieldCell.h>

#include <cmath>

LMSearchField::LMSearchField(const pfui::Coder &coder, std::shared_ptr<pfui::SearchFieldCell> cell)
    : pfui::SearchField(coder, cell ? std::move(cell) : pfui::make<LMSearchFieldCell>(coder))
{ }

void LMSearchField::setFrame(const QRectF &frame)
{
    pfui::SearchField::setFrame(
        QRectF(frame.x(), frame.y(), std::abs(frame.width()), LMSearchFieldCell::Height));
}

QSizeF LMSearchField::intrinsicContentSize() const
{
    return QSizeF(LMViewNoIntrinsicMetric(), LMSearchFieldCell::Height);
}
