#include "LaidOutLines.h"

#include "FontCaches.h"

#include <QString>
#include <QTextLayout>
#include <QTextOption>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace pfui::detail {

namespace {

constexpr std::size_t kLinesPerGeneration = 128;

std::string keyOf(std::uint32_t font, bool justified, Qt::LayoutDirection direction,
                  std::string_view text)
{
    std::string key(sizeof font + 2 + text.size(), '\0');
    std::memcpy(key.data(), &font, sizeof font);
    key[sizeof font] = justified ? 'j' : 'l';
    key[sizeof font + 1] = direction == Qt::LeftToRight ? 'l' : 'a';
    std::memcpy(key.data() + sizeof font + 2, text.data(), text.size());
    return key;
}

// The text as drawText() lays it out on one line: carriage returns and tabs
// (tab stops are not expanded without the flag) become spaces.
QString preparedText(std::string_view text)
{
    QString prepared = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar &each : prepared) {
        if (each == QLatin1Char('\r') || each == QLatin1Char('\t'))
            each = QLatin1Char(' ');
    }
    return prepared;
}

// Null for what is not one line, and for a text that goes right to left
// when the direction follows the text: drawText() moves that by the width
// of its leading spaces, which it does not tell.
std::unique_ptr<QTextLayout> layOut(const QString &text, const QFont &font, bool justified,
                                    Qt::LayoutDirection direction)
{
    if (direction == Qt::LayoutDirectionAuto && text.isRightToLeft())
        return nullptr;
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(justified ? Qt::AlignJustify : Qt::AlignLeft);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        // Wide enough never to wrap, as drawText() sets it without wrapping.
        line.setLineWidth(0x01000000);
        line.setPosition(QPointF(0.0, 0.0));
    }
    const bool oneLine = !layout->createLine().isValid();
    layout->endLayout();
    if (!oneLine || layout->lineCount() != 1)
        return nullptr;
    return layout;
}

class LineCache
{
public:
    static LineCache &instance()
    {
        // Never destroyed (see onGuiThread()).
        static LineCache *const s_cache = new LineCache;
        return *s_cache;
    }

    // The layout of the line, made now if need be; null when it is not one
    // line. What was drawn lately stays: a layout drawn in the last two
    // generations of lines is kept, the rest let go.
    QTextLayout *layoutFor(const Font &font, std::string_view text, bool justified,
                           Qt::LayoutDirection direction, const QFont &painterFont)
    {
        if (fontsChangedSince(m_generation)) {
            m_recent.clear();
            m_older.clear();
        }
        std::string key = keyOf(fontCode(font), justified, direction, text);
        if (const auto known = m_recent.find(key); known != m_recent.end())
            return known->second.get();
        std::unique_ptr<QTextLayout> layout;
        if (const auto older = m_older.find(key); older != m_older.end()) {
            layout = std::move(older->second);
            m_older.erase(older);
        } else {
            layout = layOut(preparedText(text), painterFont, justified, direction);
            if (!layout)
                return nullptr;
        }
        if (m_recent.size() >= kLinesPerGeneration) {
            m_older = std::move(m_recent);
            m_recent.clear();
        }
        return m_recent.emplace(std::move(key), std::move(layout)).first->second.get();
    }

private:
    using Lines = std::unordered_map<std::string, std::unique_ptr<QTextLayout>>;
    Lines m_recent;
    Lines m_older;
    unsigned m_generation = 0;
};

} // namespace

bool LaidOutLines::draw(QPainter &painter, std::string_view text, const QRectF &rect,
                        Qt::Alignment alignment, const Font &font)
{
    // A painter's direction is the application's unless set: left to right,
    // or following the text.
    const Qt::LayoutDirection direction = painter.layoutDirection();
    if (direction == Qt::RightToLeft || !onGuiThread() || text.find('\n') != std::string_view::npos
        || text.find("\xC2\x9C") != std::string_view::npos)
        return false;
    // drawText() prints nothing for an empty text.
    if (text.empty())
        return true;
    const bool justified = alignment.testFlag(Qt::AlignJustify);
    QTextLayout *const layout
        = LineCache::instance().layoutFor(font, text, justified, direction, painter.font());
    if (!layout)
        return false;
    const QTextLine line = layout->lineAt(0);
    const double advance = line.horizontalAdvance();
    double offset = 0.0;
    if (alignment.testFlag(Qt::AlignRight))
        offset = rect.width() - advance;
    else if (alignment.testFlag(Qt::AlignHCenter))
        offset = (rect.width() - advance) / 2.0;
    line.draw(&painter, QPointF(rect.x() + offset, rect.y()));
    return true;
}

} // namespace pfui::detail
