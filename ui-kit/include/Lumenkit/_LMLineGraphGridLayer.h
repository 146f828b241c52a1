#pragma once

#include <Lumenkit/LumenkitExport.h>

#include <pfui/Color.h>
#include <pfui/GraphicsPath.h>
#include <pfui/ShapeLayer.h>

// The grid of LMLineGraphView: numberOfLines dotted horizontal lines that
// divide the layer's height into equal bands, each on a whole point.
//
// Private to the line graph; exported for its tests. Main thread only.
//
// Overridable operations in this order: numberOfLines, gridColor, _gridPath
// (each get and set), _propertyChanged, _applyDefaultPathStyle, redraw.
class LUMENKIT_EXPORT _LMLineGraphGridLayer : public pfui::ShapeLayer
{
public:
    _LMLineGraphGridLayer() = default;

    virtual long numberOfLines() const { return m_numberOfLines; }
    // At least 1 for a grid; fewer lines draw none.
    virtual void setNumberOfLines(long count);
    virtual pfui::Color gridColor() const { return m_gridColor; }
    virtual void setGridColor(const pfui::Color &color);
    virtual const pfui::GraphicsPath &_gridPath() const { return m_gridPath; }
    virtual void set_gridPath(const pfui::GraphicsPath &path) { m_gridPath = path; }

    virtual void _propertyChanged();
    // Width 1, mitred, one point drawn in four, clear fill, clipping:
    // applied once, after initialisation.
    virtual void _applyDefaultPathStyle();
    virtual void redraw();

    void layoutSublayers() override;

protected:
    void finishInit() override;

private:
    long m_numberOfLines = 3;
    pfui::Color m_gridColor = pfui::Color::white();
    pfui::GraphicsPath m_gridPath;
};
