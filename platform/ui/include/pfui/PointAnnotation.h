#pragma once

#include <pfui/MapGeometry.h>
#include <pfui/Object.h>
#include <pfui/PlatformUIExport.h>

#include <optional>
#include <string>

namespace pfui {

// A titled point on a map, shown as a pin with its title above it.
class PFUI_EXPORT PointAnnotation : public Object
{
public:
    LocationCoordinate2D coordinate() const { return m_coordinate; }
    void setCoordinate(LocationCoordinate2D coordinate) { m_coordinate = coordinate; }
    // None shows the pin alone; an empty title is a title too.
    const std::optional<std::string> &title() const { return m_title; }
    void setTitle(std::optional<std::string> title) { m_title = std::move(title); }

private:
    LocationCoordinate2D m_coordinate;
    std::optional<std::string> m_title;
};

} // namespace pfui
