/*
 * Converts between coordinates, spans in metres and the unit square of Web Mercator, where x runs
 * east from 0 to 1 and y runs south from 0 to 1. The two Mercator functions undo each other within
 * the latitude limit.
 */
#include <pfui/MapGeometry.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pfui {

namespace {
const double kEarthRadius = 6378137.0;
const double kMetresPerDegree = 2.0 * std::numbers::pi * kEarthRadius / 360.0;
const double kMaxLatitude = 85.05112878;
const double kRadians = std::numbers::pi / 180.0;
// Below this cosine the east-west span no longer grows (the poles).
const double kMinCosine = 1.0e-6;
} // namespace

CoordinateRegion coordinateRegionMakeWithDistance(LocationCoordinate2D center,
                                                  double latitudinalMeters,
                                                  double longitudinalMeters)
{
    // Degrees of longitude shrink with the cosine of the latitude: 111319.5 metres each way at 60
    // degrees north give a latitudeDelta of 1 and a longitudeDelta of 2.
    const double cosine = std::max(kMinCosine, std::cos(center.latitude * kRadians));
    CoordinateRegion region;
    region.center = center;
    region.span.latitudeDelta = latitudinalMeters / kMetresPerDegree;
    region.span.longitudeDelta = std::min(360.0, longitudinalMeters / (kMetresPerDegree * cosine));
    return region;
}

QPointF mercatorPointForCoordinate(LocationCoordinate2D coordinate)
{
    // At a pole the tangent would run off towards infinity; the limit puts y at about 0 in the
    // north and 1 in the south. Longitude is not limited, so x may leave 0 to 1.
    const double latitude = std::clamp(coordinate.latitude, -kMaxLatitude, kMaxLatitude) * kRadians;
    const double x = (coordinate.longitude + 180.0) / 360.0;
    const double y = (1.0 - std::asinh(std::tan(latitude)) / std::numbers::pi) / 2.0;
    return QPointF(x, y);
}

LocationCoordinate2D coordinateForMercatorPoint(QPointF point)
{
    LocationCoordinate2D coordinate;
    coordinate.longitude = point.x() * 360.0 - 180.0;
    coordinate.latitude
        = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * point.y()))) / kRadians;
    return coordinate;
}

} // namespace pfui
