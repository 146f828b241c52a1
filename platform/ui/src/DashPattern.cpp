#include "DashPattern.h"

#include <algorithm>

namespace pfui::detail {

void setDashPattern(QPen &pen, const std::vector<double> &lengths, double phase)
{
    const double width = pen.widthF();
    if (lengths.empty() || width <= 0)
        return;
    QList<qreal> pattern;
    for (double length : lengths)
        pattern << std::max(length, 1e-6) / width;
    // Qt wants dash and gap pairs; an odd list repeats once to make them.
    if (pattern.size() % 2)
        pattern << pattern;
    pen.setDashPattern(pattern);
    pen.setDashOffset(phase / width);
}

} // namespace pfui::detail
