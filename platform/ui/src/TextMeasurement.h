#pragma once

#include <pfui/Font.h>

#include <string_view>

namespace pfui::detail {

// Widths and line heights of text in our fonts, as Qt's font metrics give
// them. On the GUI thread each is measured once and remembered: a table
// repaints the texts of its visible cells on every new row, and measuring a
// line shapes it anew each time. Bounded: past a thousand lines the
// widths are forgotten and measured again. Other threads measure each time.
class TextMeasurement
{
public:
    struct LineMetrics
    {
        double height = 0.0;
        double lineSpacing = 0.0;
    };

    // The advance of one line of UTF-8 text (no line feed in it), as
    // QFontMetricsF::horizontalAdvance() gives it.
    static double lineAdvance(const Font &font, std::string_view line);
    static LineMetrics lineMetrics(const Font &font);
};

} // namespace pfui::detail
