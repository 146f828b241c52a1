/*
 * A borderless image button of fixed intrinsic size, whose picture is a tinted copy of a template
 * image.
 */
#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMImageAdditions.h>
#include <Lumenkit/LMThemeManager.h>

LMBarButton::LMBarButton(const QRectF &frame) : pfui::Button(frame)
{ }

LMBarButton::LMBarButton(const pfui::Coder &coder) : pfui::Button(coder)
{ }

void LMBarButton::finishInit()
{
    pfui::Button::finishInit();
    setBordered(false);
    setBezelStyle(BezelStyle::RegularSquare);
}

void LMBarButton::didInit()
{
    setBordered(false);
    setBezelStyle(BezelStyle::RegularSquare);
}

void LMBarButton::setImageTemplate(const pfui::Image &image)
{
    m_imageTemplate = image;
    if (image.isNull()) {
        setImage(pfui::Image());
        return;
    }
    // The untinted image stays in m_imageTemplate; the tint is the theme's at this moment, so
    // another colour needs another call.
    setImage(tintWithColor(image, LMThemeManager::defaultManager()->currentTheme()->tintColor()));
}

QSizeF LMBarButton::intrinsicContentSize() const
{
    return QSizeF(32.0, 32.0);
}
