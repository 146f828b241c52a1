#pragma once

#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/MapView.h>

#include <memory>
#include <optional>
#include <string>

// A titled box whose content is a map filling the content view, scrollable
// and zoomable. updateLocation() moves the map, animated, to a region about
// 500 km across centred on the place, takes every pin off the map, and puts
// one pin there when a title is given (an empty title included). The map
// keeps its own colours; the box follows the theme. Replacing _mapView
// stores only.
//
// Overridable operations after LMBoxView's, in this order: _mapView get,
// set; _setupMapView; updateLocation.
class LUMENKIT_EXPORT LMMapBoxView : public LMBoxView, public pfui::MapViewDelegate
{
public:
    // The distance the shown region spans north-south and east-west.
    static constexpr double RegionMeters = 500000.0;

    explicit LMMapBoxView(const QRectF &frame = QRectF());
    explicit LMMapBoxView(const pfui::Coder &coder);

    virtual std::shared_ptr<pfui::MapView> _mapView() const { return m_mapView; }
    virtual void set_mapView(std::shared_ptr<pfui::MapView> mapView)
    {
        m_mapView = std::move(mapView);
    }
    virtual void _setupMapView();
    virtual void updateLocation(double latitude, double longitude,
                                const std::optional<std::string> &annotationTitle = std::nullopt);

    void initialize() override;

private:
    std::shared_ptr<pfui::MapView> m_mapView;
};
