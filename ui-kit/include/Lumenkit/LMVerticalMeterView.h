#pragma once

#include <Lumenkit/LMThemeView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/Color.h>
#include <pfui/Layer.h>

#include <memory>

// A segmented vertical level meter: a column of thin bars stacked from the
// bottom edge, lit up to the current level (value) in the theme's primary
// text colour, over a second column lit up to the highest level seen
// (maxValue) in the theme's foreground colour. Levels are fractions of the
// height, 0 empty, 1 full; levels outside that range show as 0 or 1.
//
// Each column is a layer that always draws every segment; a mask layer,
// resized at every layout pass, uncovers the bottom part that the level
// asks for, which may end inside a segment. Main thread only.
//
// Overridable operations after LMThemeView's, in this order: _meterLayer,
// _meterMaxLayer, value, maxValue, autoUpdateMaxValue (each get and set).
class LUMENKIT_EXPORT LMVerticalMeterView : public LMThemeView
{
public:
    class MeterLayer;

    explicit LMVerticalMeterView(const QRectF &frame = QRectF());
    explicit LMVerticalMeterView(const pfui::Coder &coder);

    virtual std::shared_ptr<MeterLayer> _meterLayer() const { return m_meterLayer; }
    virtual void set_meterLayer(std::shared_ptr<MeterLayer> layer)
    {
        m_meterLayer = std::move(layer);
    }
    virtual std::shared_ptr<MeterLayer> _meterMaxLayer() const { return m_meterMaxLayer; }
    virtual void set_meterMaxLayer(std::shared_ptr<MeterLayer> layer)
    {
        m_meterMaxLayer = std::move(layer);
    }
    virtual float value() const { return m_value; }
    // Raises maxValue along when autoUpdateMaxValue is on; marks for layout.
    virtual void setValue(float value);
    virtual float maxValue() const { return m_maxValue; }
    virtual void setMaxValue(float value);
    virtual bool autoUpdateMaxValue() const { return m_autoUpdateMaxValue; }
    virtual void setAutoUpdateMaxValue(bool flag) { m_autoUpdateMaxValue = flag; }

    void didInit() override;
    void layoutSubviews() override;
    void currentThemeDidChange() override;
    // Design time: a level of 0.3.
    void prepareForInterfaceBuilder() override;

private:
    void setUpLayer(MeterLayer &layer, const pfui::Color &color);

    std::shared_ptr<MeterLayer> m_meterLayer;
    std::shared_ptr<MeterLayer> m_meterMaxLayer;
    float m_value = 0.0f;
    float m_maxValue = 0.0f;
    bool m_autoUpdateMaxValue = true;
};

// One column of the meter: segmentHeight-high bars, segmentSpace apart,
// from the bottom edge up, all in segmentColor.
//
// Overridable operations in this order: segmentColor, segmentHeight,
// segmentSpace (each get and set), segmentPitch, numberOfSegments,
// fillSegments.
class LUMENKIT_EXPORT LMVerticalMeterView::MeterLayer : public pfui::Layer
{
public:
    MeterLayer() = default;

    virtual pfui::Color segmentColor() const { return m_segmentColor; }
    // Marks the layer for redisplay.
    virtual void setSegmentColor(const pfui::Color &color);
    virtual double segmentHeight() const { return m_segmentHeight; }
    virtual void setSegmentHeight(double height) { m_segmentHeight = height; }
    virtual double segmentSpace() const { return m_segmentSpace; }
    virtual void setSegmentSpace(double space) { m_segmentSpace = space; }
    // segmentHeight + segmentSpace.
    virtual double segmentPitch() const { return m_segmentHeight + m_segmentSpace; }
    // The whole segments that a level (capped at 1) of the height covers.
    virtual long numberOfSegments(double level) const;
    // Fills `count` segments from `first` (0 is the bottom one).
    virtual void fillSegments(pfui::GraphicsContext &context, long first, long count) const;

    // A different frame is stored and redisplayed; an equal one changes
    // nothing.
    void setFrame(const QRectF &frame) override;
    void drawInContext(pfui::GraphicsContext &context) override;
    bool hasCustomDrawing() const override { return true; }

private:
    pfui::Color m_segmentColor = pfui::Color::white();
    double m_segmentHeight = 3.0;
    double m_segmentSpace = 1.0;
};
