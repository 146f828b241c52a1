#pragma once

#include <pfui/Cell.h>
#include <pfui/MapGeometry.h>
#include <pfui/MapViewDelegate.h>
#include <pfui/PlatformUIExport.h>
#include <pfui/PointAnnotation.h>
#include <pfui/View.h>

#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pfui {

class MapTileLayer;

// A world map in Web Mercator drawn by the kit. Its base layer is offline:
// the world's shorelines and national borders, shipped with the library, so
// the map shows the world without a network. Over it, when a tile server is
// configured (tileURLTemplate(), by default from the environment variable
// CORVANE_MAP_TILE_URL, e.g. "https://tiles.example/{z}/{x}/{y}.png"), go
// raster tiles fetched from it and cached on disk; with none configured
// nothing is fetched.
//
// setRegion() shows the whole region, as large as the view allows, centred;
// animated changes run for a third of a second. Dragging pans and the wheel
// zooms about the pointer, when enabled. Annotations show as pins with their
// titles. The delegate is held weakly. Main thread only.
class PFUI_EXPORT MapView : public View
{
public:
    enum class MapType { Standard = 0, Satellite = 1, Hybrid = 2 };
    static constexpr double AnimationDuration = 0.35;
    static constexpr double MinZoomLevel = 0.0;
    static constexpr double MaxZoomLevel = 19.0;

    explicit MapView(const QRectF &frame = QRectF());
    explicit MapView(const Coder &coder);
    ~MapView() override;

    MapType mapType() const { return m_mapType; }
    // The stand-in draws every type as the standard map.
    void setMapType(MapType type) { m_mapType = type; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool flag) { m_scrollEnabled = flag; }
    bool isZoomEnabled() const { return m_zoomEnabled; }
    void setZoomEnabled(bool flag) { m_zoomEnabled = flag; }
    FocusRingType focusRingType() const { return m_focusRingType; }
    void setFocusRingType(FocusRingType type) { m_focusRingType = type; }
    std::shared_ptr<MapViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::weak_ptr<MapViewDelegate> &delegate) { m_delegate = delegate; }

    // The region shown now (during an animation, the present step).
    CoordinateRegion region() const;
    // The region the map shows or is animating to.
    CoordinateRegion targetRegion() const;
    void setRegion(const CoordinateRegion &region, bool animated);
    LocationCoordinate2D centerCoordinate() const;
    void setCenterCoordinate(LocationCoordinate2D center, bool animated);
    // log2 of the world's width in points over 256.
    double zoomLevel() const;
    bool isAnimating() const { return m_animation.has_value(); }

    const std::vector<std::shared_ptr<PointAnnotation>> &annotations() const
    {
        return m_annotations;
    }
    void addAnnotation(const std::shared_ptr<PointAnnotation> &annotation);
    void removeAnnotations(const std::vector<std::shared_ptr<PointAnnotation>> &annotations);

    // Where a coordinate is in the view's coordinates, and back.
    QPointF convertCoordinateToPoint(LocationCoordinate2D coordinate) const;
    LocationCoordinate2D convertPointToCoordinate(QPointF point) const;

    std::string tileURLTemplate() const;
    // An empty template switches the tile layer off.
    void setTileURLTemplate(const std::string &urlTemplate);
    // Tile requests sent so far (for tests: none without a server).
    std::size_t tileRequestsSent() const;

    // Moves the map by the distance in points (a drag), and zooms by the
    // number of zoom levels about the point (the wheel).
    void panBy(QPointF delta);
    void zoomBy(double levels, QPointF about);

    void draw(const QRectF &dirtyRect) override;
    void mouseDown(const MouseEvent &event) override;
    void mouseDragged(const MouseEvent &event) override;
    void mouseUp(const MouseEvent &event) override;
    void scrollWheel(const MouseEvent &event) override;
    bool mouseDownCanMoveWindow() const override { return false; }
    bool isOpaque() const override { return true; }

protected:
    void finishInit() override;
    void frameSizeDidChange(QSizeF oldSize) override;

private:
    struct Camera
    {
        QPointF center; // unit Mercator
        double scale = 256.0; // points per unit
    };
    struct Animation
    {
        Camera from;
        Camera to;
        double start = 0.0;
    };

    Camera cameraForRegion(const CoordinateRegion &region) const;
    CoordinateRegion regionForCamera(const Camera &camera) const;
    void setCamera(const Camera &camera);
    void stepAnimation();
    void finishAnimation();
    QPointF originFor(const Camera &camera) const;
    void drawTiles(QPainter &painter, const QRectF &visibleUnits, QPointF origin);
    void drawAnnotations(QPainter &painter);
    Camera clamped(Camera camera) const;

    MapType m_mapType = MapType::Standard;
    bool m_scrollEnabled = true;
    bool m_zoomEnabled = true;
    FocusRingType m_focusRingType = FocusRingType::Default;
    std::weak_ptr<MapViewDelegate> m_delegate;
    Camera m_camera;
    std::optional<Animation> m_animation;
    // A region set while the view had no size, applied at the first size.
    std::optional<CoordinateRegion> m_pendingRegion;
    QTimer m_animationTimer;
    std::vector<std::shared_ptr<PointAnnotation>> m_annotations;
    std::unique_ptr<MapTileLayer> m_tiles;
    QPointF m_lastDrag;
    bool m_dragging = false;
};

} // namespace pfui
