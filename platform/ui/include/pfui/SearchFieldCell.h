#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/TextFieldCell.h>

namespace pfui {

// The cell of a search field. drawWithFrame draws the bezel (a rounded
// white field) and then the interior through drawInteriorWithFrame, which
// draws the search and cancel buttons and lets the field's editor draw the
// text, placeholder and cursor on top. A subclass that draws its own
// background and then sends drawInteriorWithFrame keeps the editor's text.
class PFUI_EXPORT SearchFieldCell : public TextFieldCell
{
public:
    SearchFieldCell();
    explicit SearchFieldCell(const std::string &text);
    explicit SearchFieldCell(const Coder &coder);

    QRectF searchButtonRectForBounds(const QRectF &bounds) const;
    QRectF cancelButtonRectForBounds(const QRectF &bounds) const;
    QRectF searchTextRectForBounds(const QRectF &bounds) const;

    QSizeF cellSize() const override;
    QSizeF cellSizeForBounds(const QRectF &bounds) const override;
    void drawWithFrame(const QRectF &cellFrame, View &controlView) override;
    void drawInteriorWithFrame(const QRectF &cellFrame, View &controlView) override;

private:
    void setUpDefaults();
};

} // namespace pfui
