#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/SearchField.h>

#include <memory>

// The tool screens' search field: 32 points high whatever height it is
// given, drawn by its LMSearchFieldCell. Searching, recents and the menu
// are the platform field's. Made from interface files only; the cell the
// file would hold is made with it unless one is given.
class LUMENKIT_EXPORT LMSearchField : public pfui::SearchField
{
public:
    explicit LMSearchField(const pfui::Coder &coder,
                           std::shared_ptr<pfui::SearchFieldCell> cell = nullptr);

    // Same origin and width (taken as positive), height 32.
    void setFrame(const QRectF &frame) override;
    // No intrinsic width, height 32.
    QSizeF intrinsicContentSize() const override;
};
