/*
 * Turns a circular arc into its start point and a chain of cubic curves, by bringing the sweep
 * into range for its direction and cutting it into equal steps of at most a quarter turn.
 */
#include "ArcGeometry.h"

#include <cmath>
#include <numbers>

namespace pfui::detail {

ArcCurves arcCurves(QPointF center, double radius, double startAngle, double endAngle,
                    bool clockwise)
{
    constexpr double fullTurn = 2.0 * std::numbers::pi;
    double sweep = endAngle - startAngle;
    if (!clockwise) {
        // From 350 to 10 degrees the difference is -340, which becomes a sweep of 20; a difference
        // of exactly -360 becomes a full turn, not nothing.
        if (sweep < 0)
            sweep = fullTurn - std::fmod(-sweep, fullTurn);
        sweep = std::min(sweep, fullTurn);
    } else {
        if (sweep > 0)
            sweep = -(fullTurn - std::fmod(sweep, fullTurn));
        sweep = std::max(sweep, -fullTurn);
    }
    auto pointAt = [&](double angle) {
        return QPointF(center.x() + radius * std::cos(angle),
                       center.y() + radius * std::sin(angle));
    };

    ArcCurves arc;
    arc.start = pointAt(startAngle);
    // Without the small allowance, a quarter turn rounded slightly up would be cut in two.
    const int segments
        = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (fullTurn / 4) - 1e-9)));
    if (std::abs(sweep) < 1e-12)
        return arc;
    const double step = sweep / segments;
    // Takes the sign of the step, so the same control point formulas serve both directions.
    const double k = 4.0 / 3.0 * std::tan(step / 4.0);
    double angle = startAngle;
    for (int i = 0; i < segments; ++i) {
        const double next = angle + step;
        const QPointF p0 = pointAt(angle);
        const QPointF p3 = pointAt(next);
        const QPointF c1(p0.x() - k * radius * std::sin(angle),
                         p0.y() + k * radius * std::cos(angle));
        const QPointF c2(p3.x() + k * radius * std::sin(next),
                         p3.y() - k * radius * std::cos(next));
        arc.curves.push_back({c1, c2, p3});
        angle = next;
    }
    return arc;
}

} // namespace pfui::detail
