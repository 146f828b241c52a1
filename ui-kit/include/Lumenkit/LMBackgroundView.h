#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMThemeView.h>

// A panel in the current theme's background colour.
class LUMENKIT_EXPORT LMBackgroundView : public LMThemeView
{
public:
    explicit LMBackgroundView(const QRectF &frame = QRectF());
    explicit LMBackgroundView(const pfui::Coder &coder);

    // Takes the colour of the current theme again.
    virtual void initialize();
    void currentThemeDidChange() override;

protected:
    void finishInit() override;
};
