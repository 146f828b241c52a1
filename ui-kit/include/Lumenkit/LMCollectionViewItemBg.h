#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMThemeView.h>

// The background of a collection-view item, in the current theme's
// foreground colour. Made only from interface files.
class LUMENKIT_EXPORT LMCollectionViewItemBg : public LMThemeView
{
public:
    explicit LMCollectionViewItemBg(const pfui::Coder &coder);
    // Draws only LMView's background fill.
    bool drawsOpaquelyInPlace() const override;

    void currentThemeDidChange() override;

protected:
    void finishInit() override;
};
