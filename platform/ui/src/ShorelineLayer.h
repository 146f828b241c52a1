#pragma once

#include <QPointF>
#include <QRectF>

#include <memory>
#include <vector>

class QPainter;

namespace pfui {

// The map's offline base layer: shorelines and national borders of the
// world, packed at build time into a resource, as polylines in Web Mercator
// unit coordinates. Loaded once per process; drawing culls every segment
// whose bounds miss the visible rectangle.
class ShorelineLayer
{
public:
    enum class Kind { Shoreline, Border };
    struct Segment
    {
        Kind kind;
        QRectF bounds; // unit Mercator
        std::vector<QPointF> points;
    };

    // The shared layer; empty (with a logged error) when the resource is
    // missing or damaged.
    static const ShorelineLayer &shared();
    // Reads the packed data; false for a damaged file.
    bool load(const QByteArray &data);

    const std::vector<Segment> &segments() const { return m_segments; }
    std::size_t pointCount() const { return m_pointCount; }

    // Draws the segments that meet the visible unit rectangle, mapped to
    // the painter by scale (points per unit) and origin (the point of unit
    // (0, 0)).
    void draw(QPainter &painter, const QRectF &visibleUnits, double scale, QPointF origin) const;

private:
    std::vector<Segment> m_segments;
    std::size_t m_pointCount = 0;
};

} // namespace pfui
