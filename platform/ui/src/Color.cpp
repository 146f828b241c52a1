/*
 * Stores a colour as four floating-point components and converts it to and from packed RGB
 * integers and QColor. Components are kept as given and limited to the range 0 to 1 only on
 * conversion. The set methods pass the colour to the current graphics context and do nothing when
 * there is none.
 */
#include <pfui/Color.h>
#include <pfui/GraphicsContext.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace pfui {

Color Color::fromRGBA(double red, double green, double blue, double alpha)
{
    Color color;
    color.m_red = red;
    color.m_green = green;
    color.m_blue = blue;
    color.m_alpha = alpha;
    return color;
}

Color Color::fromWhite(double white, double alpha)
{
    return fromRGBA(white, white, white, alpha);
}

// Reads red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7, ignoring higher bits. For
// example, 0xFF8000 gives 1.0, about 0.502 and 0.0.
Color Color::fromRgbValue(std::uint64_t rgbValue, double alpha)
{
    const double red = static_cast<double>((rgbValue >> 16) & 0xFF) / 255.0;
    const double green = static_cast<double>((rgbValue >> 8) & 0xFF) / 255.0;
    const double blue = static_cast<double>(rgbValue & 0xFF) / 255.0;
    return fromRGBA(red, green, blue, alpha);
}

Color Color::fromQColor(const QColor &color)
{
    return fromRGBA(color.redF(), color.greenF(), color.blueF(), color.alphaF());
}

Color Color::withAlphaComponent(double alpha) const
{
    return fromRGBA(m_red, m_green, m_blue, alpha);
}

static double clamped(double component)
{
    return std::clamp(component, 0.0, 1.0);
}

// Out-of-range components are limited here, so a stored 1.2 comes out as 1.0.
QColor Color::toQColor() const
{
    return QColor::fromRgbF(
        static_cast<float>(clamped(m_red)), static_cast<float>(clamped(m_green)),
        static_cast<float>(clamped(m_blue)), static_cast<float>(clamped(m_alpha)));
}

// The reverse of fromRgbValue(), except that alpha is lost.
std::uint32_t Color::rgbValue() const
{
    auto channel = [](double c) {
        // Rounding instead of truncating keeps round trips exact: 128 / 255 may come back as
        // slightly under 128 and must still give 128.
        return static_cast<std::uint32_t>(std::lround(clamped(c) * 255.0));
    };
    return (channel(m_red) << 16) | (channel(m_green) << 8) | channel(m_blue);
}

void Color::set() const
{
    if (auto *context = GraphicsContext::current()) {
        context->setFillColor(*this);
        context->setStrokeColor(*this);
    }
}

void Color::setFill() const
{
    if (auto *context = GraphicsContext::current())
        context->setFillColor(*this);
}

void Color::setStroke() const
{
    if (auto *context = GraphicsContext::current())
        context->setStrokeColor(*this);
}

std::ostream &operator<<(std::ostream &out, const Color &color)
{
    return out << "Color(" << color.redComponent() << ", " << color.greenComponent() << ", "
               << color.blueComponent() << ", " << color.alphaComponent() << ")";
}

} // namespace pfui
