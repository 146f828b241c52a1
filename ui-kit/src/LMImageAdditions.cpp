#include <Lumenkit/LMImageAdditions.h>

#include <pfui/GraphicsContext.h>

std::optional<QImage> CGImage(const pfui::Image &image)
{
    return image.cgImage();
}

pfui::Image tintWithColor(const pfui::Image &image, const pfui::Color &tint)
{
    pfui::Image tinted = image.copy();
    const QSizeF size = tinted.size();
    tinted.lockFocus();
    tint.set();
    pfui::RectFillUsingOperation(QRectF(QPointF(0, 0), size),
                                 pfui::CompositingOperation::SourceAtop);
    tinted.unlockFocus();
    // The copy carries its colour now; drawn as a template it would be
    // recoloured by whoever shows it.
    tinted.setTemplate(false);
    return tinted;
}
