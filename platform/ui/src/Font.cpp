/*
 * Describes fonts by size, weight and a monospaced flag, and turns them into Qt fonts for drawing
 * and measuring. toQFont() packs those three into a code and looks it up in a memo kept for the
 * GUI thread; other threads build the font anew on each call. The metrics all go through
 * toQFont(), so they measure the very font that is drawn. A shared generation counter tells caches
 * that the fonts changed, and each cache drops its contents at its next look-up.
 */
#include "FontCaches.h"

#include <pfui/Application.h>
#include <pfui/Font.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QThread>

#include <atomic>
#include <cmath>
#include <ostream>
#include <vector>

namespace pfui {

namespace {

// Atomic because the caches' thread need not be the one that announces a change. It starts at 0,
// as a new cache's own number does, so a new cache sees no change.
std::atomic<unsigned> g_fontGeneration {0};

// Sizes are device-independent pixels, whatever the screen's DPI.
int pixelSizeOf(const Font &font)
{
    // Rounds to whole pixels, 12.4 to 12 and 12.6 to 13. Qt refuses a pixel size of 0, hence the
    // minimum of 1.
    return std::max(1, static_cast<int>(std::lround(font.pointSize())));
}

} // namespace

namespace detail {

void fontsChanged()
{
    g_fontGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool fontsChangedSince(unsigned &seen)
{
    const unsigned generation = g_fontGeneration.load(std::memory_order_acquire);
    if (generation == seen)
        return false;
    seen = generation;
    return true;
}

std::uint32_t fontCode(const Font &font)
{
    // Bit 0 holds the monospaced flag, the weight starts at bit 1 and the pixel size at bit 8, so
    // the weight's value must stay below 128. A size of 13 pixels contributes 13 * 256 = 3328.
    // Sizes 12.6 and 13.4 share a code, as they share a Qt font.
    return (static_cast<std::uint32_t>(pixelSizeOf(font)) << 8)
        | (static_cast<std::uint32_t>(font.weight()) << 1) | (font.isMonospaced() ? 1u : 0u);
}

bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace detail

namespace {

// The Qt font of each of our fonts, made once on the GUI thread. A new QFont
// looks its face up in Qt's font database again (family substitutes, the
// engine for each script) the first time it measures or draws, which every
// label paid on every paint.
class QFontMemo
{
public:
    static QFontMemo &instance()
    {
        // Never destroyed (see onGuiThread()).
        static QFontMemo *const s_memo = new QFontMemo;
        return *s_memo;
    }

    // The pointer leads into the vector and lasts only until the next find() or keep(), so callers
    // copy the font at once. Outdated entries are dropped here and not in keep(), which therefore
    // has to follow a find().
    const QFont *find(std::uint32_t code)
    {
        if (detail::fontsChangedSince(m_generation))
            m_entries.clear();
        for (const Entry &entry : m_entries) {
            if (entry.code == code)
                return &entry.font;
        }
        return nullptr;
    }

    void keep(std::uint32_t code, const QFont &font)
    {
        // A program uses a handful of fonts; anything beyond is dropped.
        constexpr std::size_t kMaximumFonts = 64;
        if (m_entries.size() >= kMaximumFonts)
            m_entries.clear();
        // No check for a duplicate: toQFont() gets here only after find() missed the same code.
        m_entries.push_back({code, font});
    }

private:
    struct Entry
    {
        std::uint32_t code;
        QFont font;
    };
    std::vector<Entry> m_entries;
    unsigned m_generation = 0;
};

} // namespace

Font::Font() = default;

Font Font::systemFontOfSize(double pointSize, Weight weight)
{
    Font font;
    // Zero, a negative size and NaN all fail the comparison and take the system size.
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
    // Reached only by a value outside the enumeration.
    return QFont::Normal;
}

QFont Font::toQFont() const
{
    // Has to come first: onGuiThread() compares with the application's thread and answers false
    // while there is no application.
    Application::ensureQtApplication();
    const bool memoized = detail::onGuiThread();
    const std::uint32_t code = detail::fontCode(*this);
    if (memoized) {
        if (const QFont *known = QFontMemo::instance().find(code))
            return *known;
    }
    QFont font = QFontDatabase::systemFont(m_monospaced ? QFontDatabase::FixedFont
                                                        : QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSizeOf(*this));
    font.setWeight(qtWeight(m_weight));
    if (memoized)
        QFontMemo::instance().keep(code, font);
    return font;
}

double Font::ascender() const
{
    return QFontMetricsF(toQFont()).ascent();
}

double Font::descender() const
{
    // Qt gives the descent as a positive distance; here it is a negative offset from the baseline,
    // so 3 becomes -3.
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
