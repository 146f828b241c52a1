#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

#include <pfui/Font.h>
#include <pfui/TextAttributes.h>

#include <string>
#include <utility>

// A key and a value as one rounded badge: outlined in the tint colour, the
// key part filled with it and the key cut out of the fill so the background
// shows through the letters, the value beside it in the tint colour. It
// sizes itself to its text at every layout pass and draws everything itself.
//
// Overridable operations after LMView's: keyText, valueText, font,
// cornerRadius, padding (each get and set), textAttributes, measuredSizes.
class LUMENKIT_EXPORT LMKeyedLabel : public LMView
{
public:
    explicit LMKeyedLabel(const QRectF &frame = QRectF());
    explicit LMKeyedLabel(const pfui::Coder &coder);

    virtual std::string keyText() const { return m_keyText; }
    virtual void setKeyText(const std::string &text);
    virtual std::string valueText() const { return m_valueText; }
    virtual void setValueText(const std::string &text);
    virtual pfui::Font font() const { return m_font; }
    virtual void setFont(const pfui::Font &font);
    virtual double cornerRadius() const { return m_cornerRadius; }
    virtual void setCornerRadius(double radius);
    virtual QSizeF padding() const { return m_padding; }
    virtual void setPadding(QSizeF padding);
    // The font and the tint colour (white without one), for both texts.
    virtual pfui::TextAttributes textAttributes() const;
    // The sizes of the key and of the value text.
    virtual std::pair<QSizeF, QSizeF> measuredSizes() const;

    bool isOpaque() const override { return false; }
    QSizeF intrinsicContentSize() const override;
    void tintColorDidChange() override;
    void layoutSubviews() override;
    void draw(const QRectF &dirtyRect) override;

private:
    void propertyDidChange();

    std::string m_keyText;
    std::string m_valueText;
    pfui::Font m_font = pfui::Font::boldSystemFontOfSize(11.0);
    double m_cornerRadius = 4.0;
    QSizeF m_padding {4.0, 2.0};
};
