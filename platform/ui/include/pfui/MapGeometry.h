#pragma once

#include <pfui/PlatformUIExport.h>

#include <QPointF>

namespace pfui {

// A place on the earth in degrees: latitude north positive, longitude east
// positive.
struct LocationCoordinate2D
{
    double latitude = 0.0;
    double longitude = 0.0;
    bool operator==(const LocationCoordinate2D &) const = default;
};

// The extent of a map region in degrees.
struct CoordinateSpan
{
    double latitudeDelta = 0.0;
    double longitudeDelta = 0.0;
    bool operator==(const CoordinateSpan &) const = default;
};

// A map region: its centre and the degrees it spans.
struct CoordinateRegion
{
    LocationCoordinate2D center;
    CoordinateSpan span;
    bool operator==(const CoordinateRegion &) const = default;
};

// The region centred on the coordinate that spans the distances in metres
// north-south and east-west (on a sphere of the earth's equatorial radius).
PFUI_EXPORT CoordinateRegion coordinateRegionMakeWithDistance(LocationCoordinate2D center,
                                                              double latitudinalMeters,
                                                              double longitudinalMeters);

// Web Mercator: the coordinate as a point of the unit square (x east from
// the antimeridian, y south from the top), and back. Latitudes are limited
// to the projection's +-85.0511 degrees.
PFUI_EXPORT QPointF mercatorPointForCoordinate(LocationCoordinate2D coordinate);
PFUI_EXPORT LocationCoordinate2D coordinateForMercatorPoint(QPointF point);

} // namespace pfui
