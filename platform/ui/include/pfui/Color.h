#pragma once

#include "pfui/PlatformUIExport.h"

#include <QColor>

#include <cstdint>
#include <iosfwd>

namespace pfui {

// A colour of red, green, blue and alpha components from 0 to 1, kept at
// full precision (QColor rounds to 16 bits per channel).
class PFUI_EXPORT Color
{
public:
    // The clear colour.
    Color() = default;

    static Color fromRGBA(double red, double green, double blue, double alpha = 1.0);
    // The device colour space and the calibrated one are the same here.
    static Color fromDeviceRGBA(double red, double green, double blue, double alpha = 1.0)
    {
        return fromRGBA(red, green, blue, alpha);
    }
    static Color fromWhite(double white, double alpha = 1.0);
    // A 24-bit 0xRRGGBB value; bits above 23 are ignored.
    static Color fromRgbValue(std::uint64_t rgbValue, double alpha = 1.0);
    static Color fromQColor(const QColor &color);

    static Color clear() { return Color(); }
    static Color black() { return fromWhite(0.0); }
    static Color white() { return fromWhite(1.0); }
    static Color gray() { return fromWhite(0.5); }
    static Color lightGray() { return fromWhite(2.0 / 3.0); }
    static Color darkGray() { return fromWhite(1.0 / 3.0); }
    static Color red() { return fromRGBA(1, 0, 0); }
    static Color green() { return fromRGBA(0, 1, 0); }
    static Color blue() { return fromRGBA(0, 0, 1); }
    static Color orange() { return fromRGBA(1.0, 0.5, 0.0); }
    static Color yellow() { return fromRGBA(1, 1, 0); }

    double redComponent() const { return m_red; }
    double greenComponent() const { return m_green; }
    double blueComponent() const { return m_blue; }
    double alphaComponent() const { return m_alpha; }

    Color withAlphaComponent(double alpha) const;
    QColor toQColor() const;
    // 0xRRGGBB of the rounded components.
    std::uint32_t rgbValue() const;

    // Make the colour the fill and stroke colour, the fill colour or the
    // stroke colour of the current graphics context.
    void set() const;
    void setFill() const;
    void setStroke() const;

    bool operator==(const Color &other) const = default;

private:
    double m_red = 0.0;
    double m_green = 0.0;
    double m_blue = 0.0;
    double m_alpha = 0.0;
};

PFUI_EXPORT std::ostream &operator<<(std::ostream &out, const Color &color);

} // namespace pfui
