#pragma once

#include <QPointF>

#include <array>
#include <vector>

namespace pfui::detail {

// An arc split into cubic curves of at most a quarter turn each.
struct ArcCurves
{
    QPointF start;
    // Each: control 1, control 2, end.
    std::vector<std::array<QPointF, 3>> curves;
};

// Angles in radians. Counter-clockwise sweeps towards increasing angles;
// a sweep is at most one full turn. Points are centre + r (cos a, sin a)
// in the coordinates of the path, flipped or not.
ArcCurves arcCurves(QPointF center, double radius, double startAngle, double endAngle,
                    bool clockwise);

} // namespace pfui::detail
