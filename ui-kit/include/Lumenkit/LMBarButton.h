#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/Button.h>
#include <pfui/Image.h>

// A small square borderless image button that shows its template image
// tinted in the current theme's tint colour, taken when the template is set.
//
// Overridable operations: imageTemplate get/set.
class LUMENKIT_EXPORT LMBarButton : public pfui::Button
{
public:
    explicit LMBarButton(const QRectF &frame = QRectF());
    explicit LMBarButton(const pfui::Coder &coder);

    virtual pfui::Image imageTemplate() const { return m_imageTemplate; }
    // Shows a tinted copy of the image, or no image for none.
    virtual void setImageTemplate(const pfui::Image &image);

    // The set-up, reachable by name: borderless, regular square bezel.
    void didInit();

    // Always 32 by 32.
    QSizeF intrinsicContentSize() const override;

protected:
    void finishInit() override;

private:
    pfui::Image m_imageTemplate;
};
