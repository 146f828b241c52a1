#pragma once

#include <Lumenkit/LumenkitExport.h>

#include <pfui/Color.h>
#include <pfui/GraphicsPath.h>
#include <pfui/ShapeLayer.h>

#include <vector>

// The line of LMLineGraphView: a shape layer that strokes the samples it is
// given (already normalised: 1 is the top edge) from left to right, one
// pointsDistance apart, and scrolls left once they fill its width.
//
// The path grows by one segment per sample; each time, only a copy of it is
// scaled and shifted for display. It holds at most 5 × maxVisiblePoints()
// + 1 samples: the next sample then marks the layer for layout, whose pass
// rebuilds the path from the newest maxVisiblePoints() samples. Every sample
// stays in _values until clean() or reset().
//
// Private to the line graph; exported for its tests. Main thread only.
//
// Overridable operations in this order: pointsDistance, yScale, lineColor,
// _lineWidth, _linePath, _values, _displayedValues, _maxValue (each get and
// set), _visibleValuesMultiplier, _propertyChanged, _applyDefaultPathStyle,
// _calculateXTranslation, _calculateYTranslation, _applyPathTransformations,
// redraw, _drawValue, addValue, maxVisiblePoints, setEstimatedPointsCount,
// clean, reset.
class LUMENKIT_EXPORT _LMLineGraphLineLayer : public pfui::ShapeLayer
{
public:
    _LMLineGraphLineLayer();

    virtual double pointsDistance() const { return m_pointsDistance; }
    virtual void setPointsDistance(double distance);
    virtual double yScale() const { return m_yScale; }
    virtual void setYScale(double scale);
    virtual pfui::Color lineColor() const { return m_lineColor; }
    virtual void setLineColor(const pfui::Color &color);
    virtual double _lineWidth() const { return m_lineWidthValue; }
    virtual void set_lineWidth(double width) { m_lineWidthValue = width; }
    virtual const pfui::GraphicsPath &_linePath() const { return m_linePath; }
    virtual void set_linePath(const pfui::GraphicsPath &path) { m_linePath = path; }
    virtual const std::vector<double> &_values() const { return m_values; }
    virtual void set_values(const std::vector<double> &values) { m_values = values; }
    virtual const std::vector<double> &_displayedValues() const { return m_displayedValues; }
    virtual void set_displayedValues(const std::vector<double> &values)
    {
        m_displayedValues = values;
    }
    virtual float _maxValue() const { return m_maxValue; }
    virtual void set_maxValue(float value) { m_maxValue = value; }
    // How many screens of samples the path may hold before it is rebuilt.
    virtual long _visibleValuesMultiplier() const { return 5; }

    virtual void _propertyChanged();
    // Width, clear fill, clipping: applied once, after initialisation.
    virtual void _applyDefaultPathStyle();
    // How far the displayed line is shifted left once it is wider than the
    // layer (a negative number, or 0).
    virtual double _calculateXTranslation() const;
    // height × (1 − yScale): keeps the scaled line on the bottom edge.
    virtual double _calculateYTranslation() const;
    // Shows a scaled and shifted copy of _linePath.
    virtual void _applyPathTransformations();
    // Rebuilds the path from the newest maxVisiblePoints() samples.
    virtual void redraw();
    // Adds the sample as the next point of the path.
    virtual void _drawValue(double value, bool applyPathTransformations);
    virtual void addValue(double value);
    // The samples one layer width holds: round(width ÷ pointsDistance) + 1.
    virtual long maxVisiblePoints() const;
    // Spreads that many samples over the width, never closer than 10 points.
    virtual void setEstimatedPointsCount(long count);
    // Forgets all but the newest 5 × maxVisiblePoints() samples.
    virtual void clean();
    // Forgets every sample and the scale.
    virtual void reset();

    void layoutSublayers() override;

protected:
    void finishInit() override;

private:
    double m_pointsDistance = 10.0;
    double m_yScale = 1.0;
    pfui::Color m_lineColor = pfui::Color::white();
    double m_lineWidthValue = 3.0;
    pfui::GraphicsPath m_linePath;
    std::vector<double> m_values;
    std::vector<double> m_displayedValues;
    float m_maxValue = 1.0f;
};
