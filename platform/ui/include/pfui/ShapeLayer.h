#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/GraphicsPath.h>
#include <pfui/Layer.h>

#include <vector>

namespace pfui {

// A layer that draws a path: filled, then stroked, with a dash pattern and
// a visible stretch of the stroke from strokeStart to strokeEnd (0...1 of
// the path's length), which animations may move.
class PFUI_EXPORT ShapeLayer : public Layer
{
public:
    enum class LineJoin { Miter, Round, Bevel };
    enum class LineCap { Butt, Round, Square };

    static std::shared_ptr<ShapeLayer> layer();

    const GraphicsPath &path() const { return m_path; }
    void setPath(const GraphicsPath &path);
    // None fills nothing; the platform's default fill is black.
    std::optional<Color> fillColor() const { return m_fillColor; }
    void setFillColor(const std::optional<Color> &color);
    std::optional<Color> strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const std::optional<Color> &color);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    LineJoin lineJoin() const { return m_lineJoin; }
    void setLineJoin(LineJoin join);
    LineCap lineCap() const { return m_lineCap; }
    void setLineCap(LineCap cap);
    const std::vector<double> &lineDashPattern() const { return m_dashPattern; }
    void setLineDashPattern(const std::vector<double> &pattern);
    double lineDashPhase() const { return m_dashPhase; }
    void setLineDashPhase(double phase);
    bool usesEvenOddFillRule() const { return m_evenOdd; }
    void setUsesEvenOddFillRule(bool flag);
    double strokeStart() const { return valueForKeyPath("strokeStart"); }
    void setStrokeStart(double value) { setValueForKeyPath("strokeStart", value); }
    double strokeEnd() const { return valueForKeyPath("strokeEnd"); }
    void setStrokeEnd(double value) { setValueForKeyPath("strokeEnd", value); }

    // The part of the path from `start` to `end` (fractions of its length),
    // with curves flattened.
    static QPainterPath partialPath(const QPainterPath &path, double start, double end);

protected:
    void renderOwnContent(QPainter &painter, double time) override;

private:
    GraphicsPath m_path;
    std::optional<Color> m_fillColor = Color::black();
    std::optional<Color> m_strokeColor;
    double m_lineWidth = 1.0;
    LineJoin m_lineJoin = LineJoin::Miter;
    LineCap m_lineCap = LineCap::Butt;
    std::vector<double> m_dashPattern;
    double m_dashPhase = 0.0;
    bool m_evenOdd = false;
};

} // namespace pfui
