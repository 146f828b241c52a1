#pragma once

#include <Lumenkit/LMView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/Color.h>
#include <pfui/TextAttributes.h>

#include <string>
#include <vector>

// The labels and axes of LMLineGraphView, drawn over the plot: the vertical
// scale in a strip xPadding wide on the left (highest label at the top,
// each other label just above its grid line), the horizontal labels in a
// strip yPadding high at the bottom, and the two axis lines along the
// strips' edges.
//
// Private to the line graph; exported for its tests. Main thread only.
//
// Overridable operations after LMView's, in this order: textColor,
// axisColor, yLabels, xLabels, yPadding, xPadding, fontSize (each get and
// set), initialize, _propertyChanged.
class LUMENKIT_EXPORT _LMLineGraphHeaderLayer : public LMView
{
public:
    explicit _LMLineGraphHeaderLayer(const QRectF &frame = QRectF());
    explicit _LMLineGraphHeaderLayer(const pfui::Coder &coder);

    virtual pfui::Color textColor() const { return m_textColor; }
    virtual void setTextColor(const pfui::Color &color);
    virtual pfui::Color axisColor() const { return m_axisColor; }
    virtual void setAxisColor(const pfui::Color &color);
    // Lowest first.
    virtual const std::vector<std::string> &yLabels() const { return m_yLabels; }
    // The scale of a graph without samples: "0ms" to "60".
    static const std::vector<std::string> &defaultYLabels();
    virtual void setYLabels(const std::vector<std::string> &labels);
    // Leftmost first.
    virtual const std::vector<std::string> &xLabels() const { return m_xLabels; }
    virtual void setXLabels(const std::vector<std::string> &labels);
    // The paddings are read at the next drawing.
    virtual double yPadding() const { return m_yPadding; }
    virtual void setYPadding(double padding) { m_yPadding = padding; }
    virtual double xPadding() const { return m_xPadding; }
    virtual void setXPadding(double padding) { m_xPadding = padding; }
    virtual double fontSize() const { return m_fontSize; }
    virtual void setFontSize(double size);

    // Clips to the bounds over a clear background.
    virtual void initialize();
    virtual void _propertyChanged();

    void layoutSubviews() override;
    void draw(const QRectF &dirtyRect) override;
    // Labels and axes, drawn over what lies under them.
    bool drawsOnlyOverInPlace() const override;

protected:
    void finishInit() override;

private:
    pfui::TextAttributes labelAttributes() const;
    void drawVerticalScale(double plotHeight) const;
    void drawHorizontalLabels(double width, double plotHeight) const;
    void drawAxes(double width, double plotHeight) const;

    pfui::Color m_textColor = pfui::Color::white();
    pfui::Color m_axisColor = pfui::Color::white();
    std::vector<std::string> m_yLabels = defaultYLabels();
    std::vector<std::string> m_xLabels;
    double m_yPadding = 30.0;
    double m_xPadding = 30.0;
    double m_fontSize = 11.0;
};
