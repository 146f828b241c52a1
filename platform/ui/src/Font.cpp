#include <pfui/Application.h>
#include <pfui/Font.h>

#include <QFontDatabase>
#include <QFontMetricsF>

#include <cmath>
#include <ostream>

namespace pfui {

Font::Font() = default;

Font Font::systemFontOfSize(double pointSize, Weight weight)
{
    Font font;
    font.m_pointSize = pointSize > 0 ? pointSize : systemFontSize();
    font.m_weight = weight;
    return font;
}

Font Font::boldSystemFontOfSize(double pointSize)
{
    return systemFontOfSize(pointSize, Weight::Bold);
}

Font Font::monospacedFontOfSize(double pointSize, Weight weight)
{
    Font font = systemFontOfSize(pointSize, weight);
    font.m_monospaced = true;
    return font;
}

static QFont::Weight qtWeight(Font::Weight weight)
{
    switch (weight) {
    case Font::Weight::UltraLight:
        return QFont::ExtraLight;
    case Font::Weight::Thin:
        return QFont::Thin;
    case Font::Weight::Light:
        return QFont::Light;
    case Font::Weight::Regular:
        return QFont::Normal;
    case Font::Weight::Medium:
        return QFont::Medium;
    case Font::Weight::Semibold:
        return QFont::DemiBold;
    case Font::Weight::Bold:
        return QFont::Bold;
    case Font::Weight::Heavy:
        return QFont::ExtraBold;
    case Font::Weight::Black:
        return QFont::Black;
    }
    return QFont::Normal;
}

QFont Font::toQFont() const
{
    Application::ensureQtApplication();
    QFont font = QFontDatabase::systemFont(m_monospaced ? QFontDatabase::FixedFont
                                                        : QFontDatabase::GeneralFont);
    // Sizes are device-independent pixels, whatever the screen's DPI.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(m_pointSize))));
    font.setWeight(qtWeight(m_weight));
    return font;
}

double Font::ascender() const
{
    return QFontMetricsF(toQFont()).ascent();
}

double Font::descender() const
{
    return -QFontMetricsF(toQFont()).descent();
}

double Font::lineHeight() const
{
    return QFontMetricsF(toQFont()).height();
}

std::ostream &operator<<(std::ostream &out, const Font &font)
{
    return out << "Font(" << font.pointSize() << ", weight " << static_cast<int>(font.weight())
               << ")";
}

} // namespace pfui
