/*
 * Tells how wide a line of text is and how tall a font's lines are, from a cache on the GUI thread
 * and straight from Qt on others. lineAdvance() and lineMetrics() fetch the font's entry through
 * entryFor(), which drops the entries when fonts have changed; a width not yet known is measured
 * and then stored by keep().
 */
#include "TextMeasurement.h"

#include "FontCaches.h"

#include <QFontMetricsF>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pfui::detail {

namespace {

constexpr std::size_t kMaximumLines = 1024;

// is_transparent, with std::equal_to<> in the map, lets find() take the string_view itself, so a
// hit builds no std::string.
struct TextHash
{
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept
    {
        return std::hash<std::string_view>()(text);
    }
};

struct FontEntry
{
    std::uint32_t code;
    TextMeasurement::LineMetrics metrics;
    std::unordered_map<std::string, double, TextHash, std::equal_to<>> advances;
};

class MeasurementCache
{
public:
    static MeasurementCache &instance()
    {
        // Never destroyed (see onGuiThread()).
        static MeasurementCache *const s_cache = new MeasurementCache;
        return *s_cache;
    }

    // The reference holds only until the next call: clearing or growing the vector would leave it
    // dangling.
    FontEntry &entryFor(const Font &font)
    {
        if (fontsChangedSince(m_generation)) {
            m_fonts.clear();
            m_lines = 0;
        }
        const std::uint32_t code = fontCode(font);
        for (FontEntry &entry : m_fonts) {
            if (entry.code == code)
                return entry;
        }
        constexpr std::size_t kMaximumFonts = 64;
        if (m_fonts.size() >= kMaximumFonts) {
            m_fonts.clear();
            m_lines = 0;
        }
        const QFontMetricsF metrics(font.toQFont());
        m_fonts.push_back({code, {metrics.height(), metrics.lineSpacing()}, {}});
        return m_fonts.back();
    }

    void keep(FontEntry &entry, std::string_view line, double advance)
    {
        // The widths go but the entries stay, so the caller's entry is still valid below. With
        // 1024 widths kept, the next new line empties every font's map and the count restarts at
        // 1.
        if (m_lines >= kMaximumLines) {
            for (FontEntry &each : m_fonts)
                each.advances.clear();
            m_lines = 0;
        }
        entry.advances.emplace(std::string(line), advance);
        ++m_lines;
    }

private:
    std::vector<FontEntry> m_fonts;
    std::size_t m_lines = 0;
    unsigned m_generation = 0;
};

double measure(const Font &font, std::string_view line)
{
    return QFontMetricsF(font.toQFont())
        .horizontalAdvance(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

} // namespace

double TextMeasurement::lineAdvance(const Font &font, std::string_view line)
{
    // The cache has no lock, so other threads must not reach it.
    if (!onGuiThread())
        return measure(font, line);
    MeasurementCache &cache = MeasurementCache::instance();
    FontEntry &entry = cache.entryFor(font);
    const auto known = entry.advances.find(line);
    if (known != entry.advances.end())
        return known->second;
    const double advance = measure(font, line);
    cache.keep(entry, line, advance);
    return advance;
}

TextMeasurement::LineMetrics TextMeasurement::lineMetrics(const Font &font)
{
    if (!onGuiThread()) {
        const QFontMetricsF metrics(font.toQFont());
        return {metrics.height(), metrics.lineSpacing()};
    }
    return MeasurementCache::instance().entryFor(font).metrics;
}

} // namespace pfui::detail
