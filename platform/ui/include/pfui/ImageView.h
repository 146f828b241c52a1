#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Control.h>
#include <pfui/Image.h>

#include <optional>

namespace pfui {

// Shows an image, drawn by the kit: scaled as imageScaling says and placed
// as imageAlignment says; template images take the content tint colour.
class PFUI_EXPORT ImageView : public Control
{
public:
    enum class Alignment {
        Center = 0,
        Top = 1,
        TopLeft = 2,
        TopRight = 3,
        Left = 4,
        Bottom = 5,
        BottomLeft = 6,
        BottomRight = 7,
        Right = 8,
    };
    enum class Scaling {
        ProportionallyDown = 0,
        AxesIndependently = 1,
        None = 2,
        ProportionallyUpOrDown = 3
    };

    explicit ImageView(const QRectF &frame = QRectF());
    explicit ImageView(const Coder &coder);
    static std::shared_ptr<ImageView> imageViewWithImage(const Image &image);

    Image image() const { return m_image; }
    void setImage(const Image &image);
    Alignment imageAlignment() const { return m_alignment; }
    void setImageAlignment(Alignment alignment);
    Scaling imageScaling() const { return m_scaling; }
    void setImageScaling(Scaling scaling);
    std::optional<Color> contentTintColor() const { return m_contentTint; }
    void setContentTintColor(const std::optional<Color> &color);

    // Where the image lands in the bounds.
    QRectF imageRect() const;
    QSizeF intrinsicContentSize() const override;
    void draw(const QRectF &dirtyRect) override;

private:
    Image m_image;
    Alignment m_alignment = Alignment::Center;
    Scaling m_scaling = Scaling::ProportionallyDown;
    std::optional<Color> m_contentTint;
};

} // namespace pfui
