/*
 * Embeds a zoomable, scrollable map in a box and shows one place on it. initialize() sets up the
 * box, then fills its content view with the map; updateLocation moves the region to the place and
 * replaces the pin.
 */
#include <Lumenkit/LMMapBoxView.h>

LMMapBoxView::LMMapBoxView(const QRectF &frame)
    : LMBoxView(frame), m_mapView(pfui::make<pfui::MapView>())
{ }

LMMapBoxView::LMMapBoxView(const pfui::Coder &coder)
    : LMBoxView(coder), m_mapView(pfui::make<pfui::MapView>())
{ }

void LMMapBoxView::initialize()
{
    LMBoxView::initialize();
    _setupMapView();
}

void LMMapBoxView::_setupMapView()
{
    contentView()->addSubview(_mapView());
    _mapView()->setFrame(contentView()->bounds());
    _mapView()->setAutoresizingMask(pfui::ViewWidthSizable | pfui::ViewHeightSizable);
    _mapView()->setFocusRingType(pfui::FocusRingType::None);
    _mapView()->setDelegate(
        std::static_pointer_cast<pfui::MapViewDelegate>(sharedAs<LMMapBoxView>()));
    _mapView()->setMapType(pfui::MapView::MapType::Standard);
    _mapView()->setScrollEnabled(true);
    _mapView()->setZoomEnabled(true);
}

void LMMapBoxView::updateLocation(double latitude, double longitude,
                                  const std::optional<std::string> &annotationTitle)
{
    const pfui::LocationCoordinate2D place {latitude, longitude};
    auto map = _mapView();
    map->setRegion(pfui::coordinateRegionMakeWithDistance(place, RegionMeters, RegionMeters), true);
    // Old pins go even when no new title comes, so the previous place does not stay marked.
    map->removeAnnotations(map->annotations());
    // No title means no pin, whereas an empty title still gets one.
    if (!annotationTitle)
        return;
    auto pin = pfui::make<pfui::PointAnnotation>();
    pin->setCoordinate(place);
    pin->setTitle(*annotationTitle);
    map->addAnnotation(pin);
}
