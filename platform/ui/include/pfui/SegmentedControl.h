#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Control.h>

#include <string>
#include <vector>

namespace pfui {

// A row of segments drawn by the kit, one of which is selected. Each
// segment has a label, a width (0: the segments share the width left) and
// an enabled flag. A click on an enabled segment selects it and sends the
// action; selecting by program sends nothing.
class PFUI_EXPORT SegmentedControl : public Control
{
public:
    explicit SegmentedControl(const QRectF &frame = QRectF());
    explicit SegmentedControl(const Coder &coder);

    long segmentCount() const { return static_cast<long>(m_segments.size()); }
    // Adds or drops segments at the end; -1 selection when it falls off.
    void setSegmentCount(long count);
    std::string labelForSegment(long segment) const;
    void setLabel(const std::string &label, long segment);
    double widthForSegment(long segment) const;
    void setWidth(double width, long segment);
    bool isEnabledForSegment(long segment) const;
    void setEnabled(bool enabled, long segment);
    using Control::setEnabled;

    long selectedSegment() const { return m_selected; }
    // -1 (or a number out of range) selects nothing.
    void setSelectedSegment(long segment);

    // The segment's rectangle as drawn, and the segment under a point.
    QRectF rectForSegment(long segment) const;
    long segmentAtPoint(QPointF point) const;
    // A click on the segment as the user makes it.
    void clickSegment(long segment);

    QSizeF intrinsicContentSize() const override;
    void draw(const QRectF &dirtyRect) override;
    void mouseDown(const MouseEvent &event) override;

private:
    struct Segment
    {
        std::string label;
        double width = 0.0;
        bool enabled = true;
    };
    bool valid(long segment) const { return segment >= 0 && segment < segmentCount(); }

    std::vector<Segment> m_segments;
    long m_selected = -1;
};

} // namespace pfui
