#pragma once

#include <Lumenkit/LMThemeView.h>
#include <Lumenkit/LumenkitExport.h>

#include <pfui/Color.h>

#include <limits>
#include <vector>

// A row of equal vertical segments, each showing a value from 0 to 1 as a
// bar that fills it from the bottom edge, in the theme's primary text
// colour over its foreground colour. Values are set per segment or appended
// (the next free segment takes the next value): a progress display of a
// fixed number of steps in which every step also carries a level.
//
// Bars are whole points high and neighbouring segments touch. A count of
// segments below 1 holds no values and draws nothing; an index outside the
// row is refused with a warning. Main thread only.
//
// Overridable operations after LMThemeView's, in this order: nextSegment,
// numberOfSegments, segmentsColor, segmentsValue (each get and set),
// segmentWidth, initialize, _numberOfSegmentsDidChange,
// _segmentsColorDidChange, segmentsInRect, rectForSegment, valueOfSegment,
// setValue, addSegmentValue, reset, _sampleValues.
class LUMENKIT_EXPORT LM2DProgressView : public LMThemeView
{
public:
    // A run of segments; location NotFound (and length 0) for none.
    struct Range
    {
        static constexpr long NotFound = std::numeric_limits<long>::max();
        long location = NotFound;
        long length = 0;
        bool operator==(const Range &other) const = default;
    };

    explicit LM2DProgressView(const QRectF &frame = QRectF());
    explicit LM2DProgressView(const pfui::Coder &coder);

    virtual long nextSegment() const { return m_nextSegment; }
    virtual void setNextSegment(long segment) { m_nextSegment = segment; }
    virtual long numberOfSegments() const { return m_numberOfSegments; }
    // Keeps the values of the segments that remain; nextSegment stays.
    virtual void setNumberOfSegments(long count);
    virtual pfui::Color segmentsColor() const { return m_segmentsColor; }
    virtual void setSegmentsColor(const pfui::Color &color);
    virtual const std::vector<double> &segmentsValue() const { return m_segmentsValue; }
    // Stores only.
    virtual void setSegmentsValue(const std::vector<double> &values) { m_segmentsValue = values; }
    // The bounds' width shared out among the segments.
    virtual double segmentWidth() const;

    // Takes the theme's colours.
    virtual void initialize();
    virtual void _numberOfSegmentsDidChange();
    virtual void _segmentsColorDidChange();
    // Every segment the rectangle touches.
    virtual Range segmentsInRect(const QRectF &rect) const;
    virtual QRectF rectForSegment(long segment) const;
    virtual double valueOfSegment(long segment) const;
    // Clamps the value to 0 ... 1 (not a number gives 1) and redraws only
    // that segment.
    virtual void setValue(double value, long segment);
    // Sets the next free segment; false, and nothing changed, when the row
    // is full.
    virtual bool addSegmentValue(double value);
    // Empties every segment and starts again at the first.
    virtual void reset();
    // Design-time sample values.
    virtual void _sampleValues();

    void currentThemeDidChange() override;
    void draw(const QRectF &dirtyRect) override;
    void prepareForInterfaceBuilder() override;

protected:
    void finishInit() override;

private:
    void applyThemeColours();
    bool holdsSegment(long segment) const;

    long m_nextSegment = 0;
    long m_numberOfSegments = 10;
    pfui::Color m_segmentsColor = pfui::Color::white();
    std::vector<double> m_segmentsValue = std::vector<double>(10, 0.0);
};
