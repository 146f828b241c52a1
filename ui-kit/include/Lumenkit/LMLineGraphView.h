#pragma once

#include <Lumenkit/LMView.h>
#include <Lumenkit/LumenkitExport.h>
#include <Lumenkit/_LMLineGraphGridLayer.h>
#include <Lumenkit/_LMLineGraphHeaderLayer.h>
#include <Lumenkit/_LMLineGraphLineLayer.h>

#include <pf/Timer.h>
#include <pfui/Color.h>
#include <pfui/EdgeInsets.h>

#include <memory>
#include <string>
#include <vector>

// A live line graph of non-negative samples (round-trip times in
// milliseconds): the line scrolls from right to left over a dotted grid,
// with a labelled vertical scale on the left and optional labels under the
// plot, all in one colour.
//
// The scale adapts by itself. The first sample is the reference; whenever a
// sample exceeds the top of the scale, the scale is rebuilt so that this
// sample sits at half height, and the labels show 0, ¼, ½, ¾ and the whole
// of the new top. So the scale only grows, until reset().
//
// The plot (the view less its insets) holds a grid layer and a line layer;
// a header view over the whole bounds draws the labels and axes.
// Main thread only.
//
// Overridable operations after LMView's, in this order: insets, color,
// _gridLayer, _lineLayer, _headerLayer, _firstValueSetted, _firstValue,
// _minValue, _midValue, _maxValue (each get and set), initialize, addValue,
// addValues, setEstimatedValuesCount, setHorizontalHeader, clean, reset,
// updateSublayersColor, _testTimer get and set, __runTest, __test1.
class LUMENKIT_EXPORT LMLineGraphView : public LMView
{
public:
    explicit LMLineGraphView(const QRectF &frame = QRectF());
    explicit LMLineGraphView(const pfui::Coder &coder);
    ~LMLineGraphView() override;

    // Margins of the plot; they take effect at the next layout pass.
    virtual pfui::EdgeInsets insets() const { return m_insets; }
    virtual void setInsets(const pfui::EdgeInsets &insets) { m_insets = insets; }
    virtual pfui::Color color() const { return m_color; }
    // Recolours grid, line, labels and axes.
    virtual void setColor(const pfui::Color &color);
    virtual std::shared_ptr<_LMLineGraphGridLayer> _gridLayer() const { return m_gridLayer; }
    virtual void set_gridLayer(std::shared_ptr<_LMLineGraphGridLayer> layer)
    {
        m_gridLayer = std::move(layer);
    }
    virtual std::shared_ptr<_LMLineGraphLineLayer> _lineLayer() const { return m_lineLayer; }
    virtual void set_lineLayer(std::shared_ptr<_LMLineGraphLineLayer> layer)
    {
        m_lineLayer = std::move(layer);
    }
    virtual std::shared_ptr<_LMLineGraphHeaderLayer> _headerLayer() const { return m_headerLayer; }
    virtual void set_headerLayer(std::shared_ptr<_LMLineGraphHeaderLayer> header)
    {
        m_headerLayer = std::move(header);
    }
    virtual bool _firstValueSetted() const { return m_firstValueSetted; }
    virtual void set_firstValueSetted(bool flag) { m_firstValueSetted = flag; }
    virtual float _firstValue() const { return m_firstValue; }
    virtual void set_firstValue(float value) { m_firstValue = value; }
    virtual float _minValue() const { return m_minValue; }
    virtual void set_minValue(float value) { m_minValue = value; }
    virtual float _midValue() const { return m_midValue; }
    virtual void set_midValue(float value) { m_midValue = value; }
    virtual float _maxValue() const { return m_maxValue; }
    virtual void set_maxValue(float value) { m_maxValue = value; }

    // Sets up the layers and the header.
    virtual void initialize();
    // Adds one sample; negative ones (and ones that are not a finite
    // number) are ignored.
    virtual void addValue(float value);
    virtual void addValues(const std::vector<float> &values);
    // Spreads that many samples over the plot's present width, never closer
    // than 10 points; a later resize keeps the distance.
    virtual void setEstimatedValuesCount(long count);
    // Labels under the plot, leftmost first.
    virtual void setHorizontalHeader(const std::vector<std::string> &labels);
    // Forgets all but the samples the line may still show.
    virtual void clean();
    // Forgets every sample and the scale; the vertical labels stay until the
    // next sample.
    virtual void reset();
    // reset(), and the vertical labels of a new graph: for a new series,
    // whose first sample may be long in coming.
    void resetForNewSeries();
    virtual void updateSublayersColor();
    virtual std::shared_ptr<pf::Timer> _testTimer() const { return m_testTimer; }
    virtual void set_testTimer(std::shared_ptr<pf::Timer> timer) { m_testTimer = std::move(timer); }
    // Demonstration mode: random samples of 40 to 50 every 0.1 s, with the
    // odd clean() and reset(), until the timer is invalidated from outside.
    virtual void __runTest();
    // One tick of the demonstration mode.
    virtual void __test1(pf::Timer &timer);

    void layoutSubviews() override;
    // Without a background colour: the grid and the line are sublayers, the
    // labels a subview.
    bool drawsNothing() const override;
    // Design time: a few sample round-trip times.
    void prepareForInterfaceBuilder() override;

protected:
    void finishInit() override;

private:
    void raiseScale(float value);

    pfui::EdgeInsets m_insets {0.0, 30.0, 30.0, 0.0};
    pfui::Color m_color = pfui::Color::white();
    std::shared_ptr<_LMLineGraphGridLayer> m_gridLayer;
    std::shared_ptr<_LMLineGraphLineLayer> m_lineLayer;
    std::shared_ptr<_LMLineGraphHeaderLayer> m_headerLayer;
    bool m_firstValueSetted = false;
    float m_firstValue = 0.0f;
    float m_minValue = 0.0f;
    float m_midValue = 0.0f;
    float m_maxValue = 0.0f;
    // What the line is normalised by: the reference, or, while the
    // reference is 0, the first sample above 0 (a zero reference cannot
    // scale anything).
    float m_lineReference = 0.0f;
    std::shared_ptr<pf::Timer> m_testTimer;
};
