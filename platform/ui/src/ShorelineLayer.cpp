/*
 * Unpacks shoreline and border polylines from a binary resource and paints those in view. After an
 * 8-byte mark and a segment count, each segment has a small header and its points as 16-bit
 * offsets inside a 10-degree cell. load turns these into Mercator points with a bounding rectangle
 * per segment, and draw uses the rectangles to cull and then thins the points for the current
 * scale.
 */
#include "ShorelineLayer.h"

#include <pf/Log.h>
#include <pfui/MapGeometry.h>

#include <QFile>
#include <QPainter>
#include <QPolygonF>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace pfui {

namespace {
const char *const kResource = ":/pfui/map/shorelines.bin";
const char kMagic[] = "CVSHORE1";
// Bins number the cells row by row from the north pole down, each row starting at longitude 0 and
// running east.
const int kBinsPerRow = 36;
const double kBinDegrees = 10.0;
const double kOffsetUnits = 65535.0;
// The smallest step between two drawn points, in points.
const double kMinStep = 0.9;
// Shoreline levels drawn: land, lakes, and the two Antarctic lines.
bool drawnShoreline(int level)
{
    return level == 1 || level == 2 || level == 5 || level == 6;
}

class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_data(data) { }
    // Builds the value from its lowest byte up, so the result does not depend on the host's byte
    // order: bytes 0x34 0x12 give 0x1234. A read past the end changes neither value nor offset.
    template<typename T>
    bool read(T &value)
    {
        if (m_offset + sizeof(T) > static_cast<std::size_t>(m_data.size()))
            return false;
        std::uint64_t result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            result |= static_cast<std::uint64_t>(
                          static_cast<unsigned char>(m_data[static_cast<qsizetype>(m_offset + i)]))
                << (8 * i);
        value = static_cast<T>(result);
        m_offset += sizeof(T);
        return true;
    }
    bool skip(std::size_t bytes)
    {
        if (m_offset + bytes > static_cast<std::size_t>(m_data.size()))
            return false;
        m_offset += bytes;
        return true;
    }

private:
    // Held by reference: the byte array must outlive the reader.
    const QByteArray &m_data;
    std::size_t m_offset = 0;
};
} // namespace

const ShorelineLayer &ShorelineLayer::shared()
{
    // The lambda runs once, on first use, so a failed load is not tried again.
    static const ShorelineLayer layer = [] {
        ShorelineLayer loaded;
        QFile file(kResource);
        if (!file.open(QIODevice::ReadOnly) || !loaded.load(file.readAll()))
            pf::log::error("MapView", "the offline map data %s is missing or damaged", kResource);
        return loaded;
    }();
    return layer;
}

bool ShorelineLayer::load(const QByteArray &data)
{
    m_segments.clear();
    m_pointCount = 0;
    if (data.size() < 12 || std::memcmp(data.constData(), kMagic, 8) != 0)
        return false;
    Reader reader(data);
    reader.skip(8);
    std::uint32_t count = 0;
    if (!reader.read(count))
        return false;
    for (std::uint32_t s = 0; s < count; ++s) {
        std::uint8_t kind = 0, level = 0;
        std::uint16_t bin = 0;
        std::uint32_t points = 0;
        if (!reader.read(kind) || !reader.read(level) || !reader.read(bin) || !reader.read(points))
            return false;
        const bool wanted = kind == 0 ? drawnShoreline(level) : level == 1;
        // An unwanted segment must still be stepped over to reach the next header; a point takes
        // four bytes, two 16-bit offsets.
        if (!wanted) {
            if (!reader.skip(std::size_t(points) * 4))
                return false;
            continue;
        }
        // Bin 100 is column 28 of row 2: west is 280, wrapped to -80, and south is 90 - 3 * 10 =
        // 60. Offsets count from that south-west corner, and 65535 reaches the opposite edge, here
        // longitude -70 or latitude 70.
        double west = (bin % kBinsPerRow) * kBinDegrees;
        if (west >= 180.0)
            west -= 360.0;
        const double south = 90.0 - (bin / kBinsPerRow + 1) * kBinDegrees;
        Segment segment;
        segment.kind = kind == 0 ? Kind::Shoreline : Kind::Border;
        segment.points.reserve(points);
        for (std::uint32_t p = 0; p < points; ++p) {
            std::uint16_t dx = 0, dy = 0;
            if (!reader.read(dx) || !reader.read(dy))
                return false;
            const LocationCoordinate2D coordinate {south + dy * kBinDegrees / kOffsetUnits,
                                                   west + dx * kBinDegrees / kOffsetUnits};
            segment.points.push_back(mercatorPointForCoordinate(coordinate));
        }
        if (segment.points.size() < 2)
            continue;
        QPolygonF outline(QList<QPointF>(segment.points.begin(), segment.points.end()));
        segment.bounds = outline.boundingRect();
        m_pointCount += segment.points.size();
        m_segments.push_back(std::move(segment));
    }
    return true;
}

void ShorelineLayer::draw(QPainter &painter, const QRectF &visibleUnits, double scale,
                          QPointF origin) const
{
    QPen shore(QColor(0x4F, 0x6B, 0x7C));
    // A cosmetic pen keeps its width whatever transform the painter has.
    shore.setWidthF(1.0);
    shore.setCosmetic(true);
    QPen border(QColor(0x9C, 0x7F, 0x95));
    border.setWidthF(0.8);
    border.setCosmetic(true);
    QPolygonF line;
    for (const Segment &segment : m_segments) {
        // A zero-height bounds (a line along a parallel) still intersects.
        if (!segment.bounds.adjusted(0, 0, 1e-9, 1e-9).intersects(visibleUnits))
            continue;
        // Points closer than a pixel to the last one drawn add nothing but
        // stroking work (at world scale most of them).
        line.clear();
        const std::size_t count = segment.points.size();
        for (std::size_t i = 0; i < count; ++i) {
            const QPointF point = origin + segment.points[i] * scale;
            // The step is measured from the last point kept, not the last one seen, so small steps
            // add up: of x = 0, 0.5 and 1.0 on a level line the middle one is dropped and 1.0 is
            // kept. The first and last points always stay, so a line keeps both its ends.
            if (!line.isEmpty() && i + 1 < count) {
                const QPointF step = point - line.constLast();
                if (std::abs(step.x()) < kMinStep && std::abs(step.y()) < kMinStep)
                    continue;
            }
            line.append(point);
        }
        painter.setPen(segment.kind == Kind::Shoreline ? shore : border);
        painter.drawPolyline(line);
    }
}

} // namespace pfui
