#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMThemeView.h>

// A panel in the current theme's foreground colour.
class LUMENKIT_EXPORT LMForegroundView : public LMThemeView
{
public:
    explicit LMForegroundView(const QRectF &frame = QRectF());
    explicit LMForegroundView(const pfui::Coder &coder);

    // Takes the colour of the current theme again.
    virtual void initialize();
    void currentThemeDidChange() override;

protected:
    void finishInit() override;
};
