#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Control.h>
#include <pfui/Image.h>

#include <optional>

namespace pfui {

// A push, toggle or image button drawn by the kit: an optional bezel, then
// the image (the alternate image while a toggle is on) placed against the
// title as the image position says. Template images are drawn in the
// content tint colour (or the text colour). A press and release inside
// clicks it. A button made in code has no title; an image given to a button
// whose position is "no image" shows on its own, as buttons made from
// interface files with an image do.
class PFUI_EXPORT Button : public Control
{
public:
    enum class ButtonType {
        MomentaryLight = 0,
        PushOnPushOff = 1,
        Toggle = 2,
        Switch = 3,
        Radio = 4,
        MomentaryChange = 5,
        OnOff = 6,
        MomentaryPushIn = 7,
    };
    enum class BezelStyle {
        Rounded = 1,
        RegularSquare = 2,
        Disclosure = 5,
        ShadowlessSquare = 6,
        Circular = 7,
        TexturedSquare = 8,
        HelpButton = 9,
        SmallSquare = 10,
        TexturedRounded = 11,
        RoundRect = 12,
        Recessed = 13,
        RoundedDisclosure = 14,
        Inline = 15,
    };
    enum class ImagePosition {
        NoImage = 0,
        ImageOnly = 1,
        ImageLeft = 2,
        ImageRight = 3,
        ImageBelow = 4,
        ImageAbove = 5,
        ImageOverlaps = 6,
        ImageLeading = 7,
        ImageTrailing = 8,
    };
    enum State { Off = 0, On = 1, Mixed = -1 };

    explicit Button(const QRectF &frame = QRectF());
    explicit Button(const Coder &coder);

    std::string title() const { return m_title; }
    void setTitle(const std::string &title);
    Image image() const { return m_image; }
    void setImage(const Image &image);
    Image alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const Image &image);
    ImagePosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(ImagePosition position);
    ButtonType buttonType() const { return m_buttonType; }
    void setButtonType(ButtonType type);
    BezelStyle bezelStyle() const { return m_bezelStyle; }
    void setBezelStyle(BezelStyle style);
    bool isBordered() const { return m_bordered; }
    void setBordered(bool flag);
    int state() const { return m_state; }
    void setState(int state);
    std::optional<Color> contentTintColor() const { return m_contentTint; }
    void setContentTintColor(const std::optional<Color> &color);

    // The image drawn now (alternate image while on, for the types that
    // show one).
    Image displayedImage() const;
    // A click as the user makes it: state change for toggles, then action.
    void performClick();

    QSizeF intrinsicContentSize() const override;
    void setEnabled(bool enabled) override;
    void draw(const QRectF &dirtyRect) override;
    void mouseDown(const MouseEvent &event) override;
    void mouseUp(const MouseEvent &event) override;

private:
    bool togglesState() const;
    void contentDidChange();

    std::string m_title;
    Image m_image;
    Image m_alternateImage;
    ImagePosition m_imagePosition = ImagePosition::NoImage;
    ButtonType m_buttonType = ButtonType::MomentaryPushIn;
    BezelStyle m_bezelStyle = BezelStyle::Rounded;
    bool m_bordered = true;
    int m_state = Off;
    std::optional<Color> m_contentTint;
};

} // namespace pfui
