#pragma once

#include <pfui/PlatformUIExport.h>

namespace pfui {

class MapView;

// What a map view tells its delegate; every request is optional.
class PFUI_EXPORT MapViewDelegate
{
public:
    virtual ~MapViewDelegate();
    virtual void regionWillChange(MapView &mapView, bool animated);
    virtual void regionDidChange(MapView &mapView, bool animated);
};

} // namespace pfui
