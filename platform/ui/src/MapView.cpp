/*
 * Shows a map that can be dragged, zoomed and moved by animation, all through one camera: a centre
 * in the Mercator unit square and a scale, the width of the whole world in view points. Regions
 * are turned into a camera and back, and each change ends in setCamera, which asks for a redraw. A
 * region set while the view has no size waits in m_pendingRegion for frameSizeDidChange.
 * finishInit creates the tile layer, so it has to run before drawing or any of the tile methods.
 */
#include "MapTileLayer.h"
#include "ShorelineLayer.h"

#include <pf/Log.h>
#include <pfui/AnimationClock.h>
#include <pfui/Font.h>
#include <pfui/GraphicsContext.h>
#include <pfui/MapView.h>

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace pfui {

namespace {
const char *const kTileURLVariable = "CORVANE_MAP_TILE_URL";
const int kAnimationFrameMs = 16;
// A notch of the wheel (ten points) zooms by a quarter of a level.
const double kWheelPointsPerLevel = 40.0;
const QColor kWater(0xCF, 0xE3, 0xEE);
const QColor kPin(0xD9, 0x3B, 0x30);

// Starts and ends with zero speed: 0 gives 0, 0.25 gives about 0.16, 0.5 gives 0.5 and 1 gives 1.
double easeInOut(double t)
{
    return t * t * (3.0 - 2.0 * t);
}
} // namespace

MapViewDelegate::~MapViewDelegate() = default;
void MapViewDelegate::regionWillChange(MapView &, bool)
{ }
void MapViewDelegate::regionDidChange(MapView &, bool)
{ }

MapView::MapView(const QRectF &frame) : View(frame)
{ }

MapView::MapView(const Coder &coder) : View(coder)
{ }

// Defined here because destroying m_tiles needs the complete MapTileLayer type.
MapView::~MapView() = default;

void MapView::finishInit()
{
    View::finishInit();
    // Both callbacks hold the view weakly, so neither the tile layer nor the timer keeps it alive,
    // and a call after its end does nothing.
    std::weak_ptr<MapView> weakSelf = sharedAs<MapView>();
    m_tiles = std::make_unique<MapTileLayer>([weakSelf] {
        if (auto self = weakSelf.lock())
            self->setNeedsDisplay(true);
    });
    // A variable that is set but empty leaves the template empty, and the tile layer stays off.
    if (const char *configured = std::getenv(kTileURLVariable))
        m_tiles->setURLTemplate(configured);
    m_animationTimer.setInterval(kAnimationFrameMs);
    QObject::connect(&m_animationTimer, &QTimer::timeout, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->stepAnimation();
    });
    // The scale of 0 is raised to the smallest one allowed, which starts the map at latitude 0,
    // longitude 0, zoomed out as far as it goes.
    m_camera = clamped(Camera {QPointF(0.5, 0.5), 0.0});
}

std::string MapView::tileURLTemplate() const
{
    return m_tiles->urlTemplate();
}

void MapView::setTileURLTemplate(const std::string &urlTemplate)
{
    m_tiles->setURLTemplate(urlTemplate);
    setNeedsDisplay(true);
}

std::size_t MapView::tileRequestsSent() const
{
    return m_tiles->requestsSent();
}

// One level doubles the scale: 256 points for the world is level 0, 512 is level 1 and 1024 is
// level 2.
double MapView::zoomLevel() const
{
    return std::log2(m_camera.scale / MapTileLayer::TileSize);
}

// Brings a camera within the rules that drawing relies on: a scale within the zoom limits and no
// smaller than the view's height, x from 0 up to but not including 1, and no view edge beyond the
// north or south end of the world. The result depends on the current bounds, so a resize calls for
// it again.
MapView::Camera MapView::clamped(Camera camera) const
{
    const QSizeF size = bounds().size();
    const double minScale
        = std::max(MapTileLayer::TileSize * std::exp2(MinZoomLevel), size.height());
    const double maxScale = MapTileLayer::TileSize * std::exp2(MaxZoomLevel);
    camera.scale = std::clamp(camera.scale, minScale, maxScale);
    // Wraps round the globe: 1.25 becomes 0.25 and -0.1 becomes 0.9.
    double x = camera.center.x() - std::floor(camera.center.x());
    const double halfHeight = size.height() / 2.0 / camera.scale;
    double y = camera.center.y();
    // A view 512 points high at scale 1024 has a halfHeight of 0.25, so y stays within 0.25 and
    // 0.75. When the view is as high as the world only the middle is left, and the limits must not
    // reach std::clamp the wrong way round.
    y = halfHeight * 2.0 >= 1.0 ? 0.5 : std::clamp(y, halfHeight, 1.0 - halfHeight);
    camera.center = QPointF(x, y);
    return camera;
}

// Takes the smaller of the scales that fit the width and the height, so the whole region shows and
// the other direction usually shows more. A span of 90 degrees in a view 360 points wide allows
// 360 / 0.25 = 1440.
MapView::Camera MapView::cameraForRegion(const CoordinateRegion &region) const
{
    const QSizeF size = bounds().size();
    Camera camera;
    camera.center = mercatorPointForCoordinate(region.center);
    const double width = std::abs(region.span.longitudeDelta) / 360.0;
    const LocationCoordinate2D north {region.center.latitude + region.span.latitudeDelta / 2.0,
                                      region.center.longitude};
    const LocationCoordinate2D south {region.center.latitude - region.span.latitudeDelta / 2.0,
                                      region.center.longitude};
    // Mercator stretches the north half of a northern region more than the
    // south half: the longer half decides, so that all of it shows.
    const double halfHeight
        = std::max(std::abs(mercatorPointForCoordinate(north).y() - camera.center.y()),
                   std::abs(mercatorPointForCoordinate(south).y() - camera.center.y()));
    // A span of zero sets no limit. If neither direction sets one the scale stays infinite, and
    // the current scale is kept below, so that only the centre moves.
    double scale = std::numeric_limits<double>::infinity();
    if (width > 0.0)
        scale = std::min(scale, size.width() / width);
    if (halfHeight > 0.0)
        scale = std::min(scale, size.height() / 2.0 / halfHeight);
    camera.scale = std::isfinite(scale) ? scale : m_camera.scale;
    return clamped(camera);
}

// The centre lies halfway between top and bottom in Mercator, not in degrees, so away from the
// equator it is not the mean of the two edge latitudes. Since cameraForRegion fits to the view's
// shape, a region set and read back may be larger than the one given.
CoordinateRegion MapView::regionForCamera(const Camera &camera) const
{
    const QSizeF size = bounds().size();
    CoordinateRegion region;
    region.center = coordinateForMercatorPoint(camera.center);
    // A view wider than the world shows parts of it twice; the span still stops at the full
    // circle.
    region.span.longitudeDelta = std::min(360.0, size.width() / camera.scale * 360.0);
    const double half = size.height() / 2.0 / camera.scale;
    const double top = coordinateForMercatorPoint(QPointF(0, camera.center.y() - half)).latitude;
    const double bottom = coordinateForMercatorPoint(QPointF(0, camera.center.y() + half)).latitude;
    region.span.latitudeDelta = top - bottom;
    return region;
}

// During an animation this is the region on screen at the moment, while targetRegion gives the one
// it is heading for. A region still waiting for a size is returned just as it was set.
CoordinateRegion MapView::region() const
{
    if (m_pendingRegion)
        return *m_pendingRegion;
    return regionForCamera(m_camera);
}

CoordinateRegion MapView::targetRegion() const
{
    if (m_pendingRegion)
        return *m_pendingRegion;
    return regionForCamera(m_animation ? m_animation->to : m_camera);
}

// Refuses NaN and infinite values, a centre off the globe and negative spans. Spans of zero pass,
// and so do spans beyond the globe, which cameraForRegion limits through the clamp.
static bool isValidRegion(const CoordinateRegion &region)
{
    const auto &c = region.center;
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && std::abs(c.latitude) <= 90.0
        && std::abs(c.longitude) <= 180.0 && std::isfinite(region.span.latitudeDelta)
        && std::isfinite(region.span.longitudeDelta) && region.span.latitudeDelta >= 0.0
        && region.span.longitudeDelta >= 0.0;
}

void MapView::setRegion(const CoordinateRegion &region, bool animated)
{
    // A bad reply (a lookup's coordinates) must not break the map: it stays
    // where it is.
    if (!isValidRegion(region)) {
        pf::log::warning("MapView", "ignoring an invalid region centred on %f, %f spanning %f, %f",
                         region.center.latitude, region.center.longitude, region.span.latitudeDelta,
                         region.span.longitudeDelta);
        return;
    }
    // The delegate hears of the change before any state is touched, but not of a region refused
    // above. Without animation regionDidChange follows before this returns; with it,
    // finishAnimation sends it.
    auto delegatePtr = delegate();
    if (delegatePtr)
        delegatePtr->regionWillChange(*this, animated);
    if (bounds().isEmpty()) {
        // Fitting needs a size: the region waits for the first one.
        m_pendingRegion = region;
        m_animation.reset();
        m_animationTimer.stop();
        if (delegatePtr)
            delegatePtr->regionDidChange(*this, false);
        return;
    }
    m_pendingRegion.reset();
    const Camera target = cameraForRegion(region);
    if (!animated) {
        m_animation.reset();
        m_animationTimer.stop();
        setCamera(target);
        if (delegatePtr)
            delegatePtr->regionDidChange(*this, false);
        return;
    }
    // Starts from the camera as it stands, so a region set in the middle of another animation
    // takes over without a jump.
    m_animation = Animation {m_camera, target, AnimationClock::currentMediaTime()};
    m_animationTimer.start();
}

// The position comes from the clock and not from a count of ticks, so a late or missed tick makes
// a larger step but does not lengthen the animation.
void MapView::stepAnimation()
{
    if (!m_animation) {
        m_animationTimer.stop();
        return;
    }
    const double elapsed = AnimationClock::currentMediaTime() - m_animation->start;
    const double t = std::clamp(elapsed / AnimationDuration, 0.0, 1.0);
    if (t >= 1.0) {
        finishAnimation();
        return;
    }
    const double eased = easeInOut(t);
    const Camera &from = m_animation->from;
    const Camera &to = m_animation->to;
    double dx = to.center.x() - from.center.x();
    // From x 0.9 to 0.1 the difference of -0.8 becomes 0.2, and the centre runs on to 1.1 instead
    // of back across the map. The wrapped target set at the end shows the same place.
    dx -= std::round(dx); // the short way round the globe
    Camera step;
    step.center = QPointF(from.center.x() + dx * eased,
                          from.center.y() + (to.center.y() - from.center.y()) * eased);
    // Interpolates by ratio, so that the zoom level changes evenly: halfway from 256 to 1024 is
    // 512, not 640.
    step.scale = from.scale * std::pow(to.scale / from.scale, eased);
    setCamera(step);
}

// Needs a running animation. The target is copied first, as the reset destroys it, and the
// delegate is told last, when the state is settled, so it may set a new region from the callback.
void MapView::finishAnimation()
{
    const Camera target = m_animation->to;
    m_animation.reset();
    m_animationTimer.stop();
    setCamera(target);
    if (auto delegatePtr = delegate())
        delegatePtr->regionDidChange(*this, true);
}

LocationCoordinate2D MapView::centerCoordinate() const
{
    return region().center;
}

// Keeps the span that region() reports now, which in the middle of an animation is the passing
// one. setRegion does the checking and leaves the map alone if the centre is not valid.
void MapView::setCenterCoordinate(LocationCoordinate2D center, bool animated)
{
    CoordinateRegion shifted = region();
    shifted.center = center;
    setRegion(shifted, animated);
}

// Does not limit the camera itself: callers pass a clamped one, except for the steps between two
// clamped ends of an animation.
void MapView::setCamera(const Camera &camera)
{
    m_camera = camera;
    setNeedsDisplay(true);
}

void MapView::frameSizeDidChange(QSizeF oldSize)
{
    View::frameSizeDidChange(oldSize);
    // With no area there is nothing to fit, so the camera and a waiting region are left for the
    // next size.
    if (bounds().isEmpty())
        return;
    // Fits the waiting region now that there is a size. The delegate is not called again, because
    // setRegion already reported the change.
    if (m_pendingRegion) {
        const CoordinateRegion pending = *m_pendingRegion;
        m_pendingRegion.reset();
        setCamera(cameraForRegion(pending));
        return;
    }
    // The smallest scale and the north and south limits follow the view's height, so the old
    // camera may no longer be allowed.
    setCamera(clamped(m_camera));
}

void MapView::addAnnotation(const std::shared_ptr<PointAnnotation> &annotation)
{
    if (!annotation)
        return;
    m_annotations.push_back(annotation);
    setNeedsDisplay(true);
}

// Compares pointers, not places or titles. An annotation added twice is removed in both places,
// and one that is not on the map is passed over.
void MapView::removeAnnotations(const std::vector<std::shared_ptr<PointAnnotation>> &annotations)
{
    for (const auto &annotation : annotations)
        m_annotations.erase(std::remove(m_annotations.begin(), m_annotations.end(), annotation),
                            m_annotations.end());
    setNeedsDisplay(true);
}

// The view point where the north-west corner of the world falls. For a view of 400 by 300 points
// centred on (0.5, 0.5) at scale 1024 it is (-312, -362).
QPointF MapView::originFor(const Camera &camera) const
{
    const QSizeF size = bounds().size();
    return QPointF(size.width() / 2.0, size.height() / 2.0) - camera.center * camera.scale;
}

QPointF MapView::convertCoordinateToPoint(LocationCoordinate2D coordinate) const
{
    const QPointF unit = mercatorPointForCoordinate(coordinate);
    double dx = unit.x() - m_camera.center.x();
    // With the centre at 0.95 and the coordinate at 0.05 the difference of -0.9 becomes 0.1, which
    // puts the point just east of the centre.
    dx -= std::round(dx); // the copy of the world nearest the centre
    const QSizeF size = bounds().size();
    return QPointF(size.width() / 2.0 + dx * m_camera.scale,
                   size.height() / 2.0 + (unit.y() - m_camera.center.y()) * m_camera.scale);
}

LocationCoordinate2D MapView::convertPointToCoordinate(QPointF point) const
{
    QPointF unit = (point - originFor(m_camera)) / m_camera.scale;
    // Only x wraps, as the world repeats east and west alone. A point in a neighbouring copy gives
    // the same longitude as in the first.
    unit.setX(unit.x() - std::floor(unit.x()));
    return coordinateForMercatorPoint(unit);
}

// A pan takes over from a running animation, which would otherwise set its own camera at the next
// tick. The centre moves against the drag so that the map follows the pointer: 100 points to the
// right at scale 1000 move it 0.1 to the west.
void MapView::panBy(QPointF delta)
{
    m_animation.reset();
    m_animationTimer.stop();
    Camera moved = m_camera;
    moved.center -= delta / m_camera.scale;
    setCamera(clamped(moved));
}

void MapView::zoomBy(double levels, QPointF about)
{
    m_animation.reset();
    m_animationTimer.stop();
    // The world position under the pointer, which is to stay there. With the centre at 0.5 in a
    // view 400 points wide, x 300 at scale 1000 is 0.6; at scale 2000 the new centre is 0.6 - 100
    // / 2000 = 0.55.
    const QPointF unit = (about - originFor(m_camera)) / m_camera.scale;
    Camera zoomed = m_camera;
    // The scale is limited before the centre is worked out from it. Otherwise a further turn of
    // the wheel at a zoom limit would push the map sideways without zooming.
    zoomed.scale = clamped(Camera {m_camera.center, m_camera.scale * std::exp2(levels)}).scale;
    const QSizeF size = bounds().size();
    const QPointF fromCentre = about - QPointF(size.width() / 2.0, size.height() / 2.0);
    zoomed.center = unit - fromCentre / zoomed.scale;
    // Near the north or south end this may shift the centre, and the position under the pointer
    // with it, to keep the view inside the world.
    setCamera(clamped(zoomed));
}

void MapView::mouseDown(const MouseEvent &event)
{
    // The scroll setting is read at the press and holds for the whole drag.
    m_dragging = m_scrollEnabled;
    m_lastDrag = event.locationInView;
}

void MapView::mouseDragged(const MouseEvent &event)
{
    if (!m_dragging)
        return;
    // panBy takes a step, not the distance from the press, so the last position has to be moved on
    // after each event.
    panBy(event.locationInView - m_lastDrag);
    m_lastDrag = event.locationInView;
}

void MapView::mouseUp(const MouseEvent &)
{
    m_dragging = false;
}

void MapView::scrollWheel(const MouseEvent &event)
{
    // With zooming off the event goes to the base class instead of being used up here.
    if (!m_zoomEnabled) {
        View::scrollWheel(event);
        return;
    }
    // A positive delta zooms in, about the pointer and not the middle of the view.
    zoomBy(event.scrollingDelta.y() / kWheelPointsPerLevel, event.locationInView);
}

void MapView::draw(const QRectF &dirtyRect)
{
    auto *context = GraphicsContext::current();
    if (!context)
        return;
    QPainter &painter = context->painter();
    painter.save();
    painter.fillRect(dirtyRect, kWater);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double scale = m_camera.scale;
    const QPointF origin = originFor(m_camera);
    // The dirty part in world units, where one copy of the world is 1 wide; it can reach below 0
    // or beyond 1.
    const QRectF visible((dirtyRect.topLeft() - origin) / scale, dirtyRect.size() / scale);
    drawTiles(painter, visible, origin);
    // A visible range from -0.2 to 0.3 touches copies -1 and 0. For copy -1 the range is moved to
    // 0.8 to 1.3 and the origin one world width to the west, so the layer works in the coordinates
    // of a single world.
    const ShorelineLayer &layer = ShorelineLayer::shared();
    // The world repeats east and west.
    for (long copy = static_cast<long>(std::floor(visible.left()));
         copy <= static_cast<long>(std::floor(visible.right())); ++copy)
        layer.draw(painter, visible.translated(-static_cast<double>(copy), 0), scale,
                   origin + QPointF(static_cast<double>(copy) * scale, 0));
    // Comes last so that pins and titles lie above the tiles and the shoreline.
    drawAnnotations(painter);
    painter.restore();
}

void MapView::drawTiles(QPainter &painter, const QRectF &visible, QPointF origin)
{
    if (!m_tiles->isActive())
        return;
    // The nearest whole level: inside the zoom limits a tile is drawn at about 0.71 to 1.41 times
    // its 256 points.
    const int z = static_cast<int>(std::clamp(std::round(zoomLevel()), MinZoomLevel, MaxZoomLevel));
    const long count = 1L << z;
    const double tileUnits = 1.0 / static_cast<double>(count);
    const long firstX = static_cast<long>(std::floor(visible.left() / tileUnits));
    const long lastX = static_cast<long>(std::floor(visible.right() / tileUnits));
    // Rows stop at the ends of the world, while columns run on past them and are wrapped below.
    const long firstY = std::max(0L, static_cast<long>(std::floor(visible.top() / tileUnits)));
    const long lastY
        = std::min(count - 1, static_cast<long>(std::floor(visible.bottom() / tileUnits)));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (long ty = firstY; ty <= lastY; ++ty) {
        for (long tx = firstX; tx <= lastX; ++tx) {
            // The remainder of a negative number is negative in C++, hence the added count: with 4
            // tiles across, column -1 gives 3 and column 5 gives 1.
            const long wrapped = ((tx % count) + count) % count;
            const QImage image = m_tiles->tile(z, static_cast<int>(wrapped), static_cast<int>(ty));
            // The water stays visible in a gap. The call above has asked for the tile if there was
            // room for a request, and each arrival redraws the view, which asks again for those
            // that found none.
            if (image.isNull())
                continue;
            // Uses the column before wrapping, so that the tile lands in its own copy of the
            // world.
            const QRectF target(origin + QPointF(tx, ty) * tileUnits * m_camera.scale,
                                QSizeF(tileUnits, tileUnits) * m_camera.scale);
            painter.drawImage(target, image);
        }
    }
    painter.restore();
}

// Draws each pin once, in the copy of the world nearest the centre, with the tip on the coordinate
// and the head 22 points above. Later annotations cover earlier ones.
void MapView::drawAnnotations(QPainter &painter)
{
    const QFont font = Font::systemFontOfSize(12.0).toQFont();
    const QFontMetricsF metrics(font);
    for (const auto &annotation : m_annotations) {
        const LocationCoordinate2D place = annotation->coordinate();
        // Coordinates are not checked when an annotation is added, so one without a finite place
        // is left out here.
        if (!std::isfinite(place.latitude) || !std::isfinite(place.longitude))
            continue;
        const QPointF tip = convertCoordinateToPoint(place);
        const QPointF head = tip - QPointF(0, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 60));
        painter.drawEllipse(tip, 5.0, 2.0);
        painter.setPen(QPen(QColor(0x55, 0x55, 0x55), 2.0));
        painter.drawLine(tip, head);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(kPin);
        painter.drawEllipse(head, 7.0, 7.0);
        const auto &title = annotation->title();
        if (!title || title->empty())
            continue;
        const QString text = QString::fromStdString(*title);
        const QSizeF textSize(metrics.horizontalAdvance(text), metrics.height());
        // Leaves 8 points beside the text and 4 above and below. The lower edge is 14 points above
        // the middle of the head, whose radius is 7, so they do not touch.
        const QRectF bubble(head.x() - textSize.width() / 2.0 - 8,
                            head.y() - 14 - textSize.height() - 8, textSize.width() + 16,
                            textSize.height() + 8);
        painter.setPen(QPen(QColor(0, 0, 0, 50), 1.0));
        painter.setBrush(QColor(255, 255, 255, 240));
        painter.drawRoundedRect(bubble, 6, 6);
        painter.setFont(font);
        painter.setPen(QColor(0x20, 0x20, 0x20));
        painter.drawText(bubble, Qt::AlignCenter, text);
    }
}

} // namespace pfui
