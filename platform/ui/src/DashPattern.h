#pragma once

#include <QPen>

#include <vector>

namespace pfui::detail {

// Gives the pen dashes measured in points (as paths and shape layers keep
// them), phase included. Qt measures dashes in pen widths, so the pen's
// width must be set first; a pen of no width or an empty list stays solid.
void setDashPattern(QPen &pen, const std::vector<double> &lengths, double phase);

} // namespace pfui::detail
