#pragma once

#include "pfui/PlatformUIExport.h"

#include <QFont>

#include <iosfwd>

namespace pfui {

// A font of the platform's system family at a size in points. One point is
// one device-independent pixel, as on the platform the layouts were drawn
// for, so a 32-point title fits a 44-point header line.
class PFUI_EXPORT Font
{
public:
    enum class Weight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

    Font();
    static Font systemFontOfSize(double pointSize, Weight weight = Weight::Regular);
    static Font boldSystemFontOfSize(double pointSize);
    static Font monospacedFontOfSize(double pointSize, Weight weight = Weight::Regular);
    // The size the platform uses for ordinary control text.
    static double systemFontSize() { return 13.0; }

    double pointSize() const { return m_pointSize; }
    Weight weight() const { return m_weight; }
    bool isMonospaced() const { return m_monospaced; }

    QFont toQFont() const;
    // Line metrics in points.
    double ascender() const;
    double descender() const;
    double lineHeight() const;

    bool operator==(const Font &other) const = default;

private:
    double m_pointSize = 13.0;
    Weight m_weight = Weight::Regular;
    bool m_monospaced = false;
};

PFUI_EXPORT std::ostream &operator<<(std::ostream &out, const Font &font);

} // namespace pfui
