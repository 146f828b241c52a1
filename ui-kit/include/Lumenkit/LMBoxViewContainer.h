#pragma once

#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMView.h>
#include <Lumenkit/LumenkitExport.h>

#include <QSizeF>

#include <memory>
#include <vector>

// Lays out titled boxes in columns of equal width as the document view of
// a vertically scrolling scroll view. Each layout pass takes the scroll
// view's width, opens one more column for every further columnsBreakpoint
// of width (up to maxNumberOfColumns, never more than there are boxes),
// deals the boxes to the columns in turn, stacks each column from the top
// with the margins between, gives every box the column width and its
// preferred height (or keeps its own height when it has none), and makes
// the container as tall as its tallest column. Boxes are placed by frame
// only.
//
// Setting boxViews removes dropped boxes at once; new ones enter at the next
// layout pass, which every property change requests. Main thread only.
//
// Overridable operations after LMView's, in this order: boxViews,
// margins, columnsBreakpoint, maxNumberOfColumns, num (each get, set),
// initialize, _boxViewLayoutDidChange.
class LUMENKIT_EXPORT LMBoxViewContainer : public LMView
{
public:
    using BoxViews = std::vector<std::shared_ptr<LMBoxView>>;

    explicit LMBoxViewContainer(const QRectF &frame = QRectF());
    explicit LMBoxViewContainer(const pfui::Coder &coder);

    virtual BoxViews boxViews() const { return m_boxViews; }
    virtual void setBoxViews(BoxViews boxes);
    virtual QSizeF margins() const { return m_margins; }
    virtual void setMargins(QSizeF margins);
    virtual double columnsBreakpoint() const { return m_columnsBreakpoint; }
    virtual void setColumnsBreakpoint(double breakpoint);
    virtual long maxNumberOfColumns() const { return m_maxNumberOfColumns; }
    virtual void setMaxNumberOfColumns(long count);
    virtual unsigned long num() const { return m_num; }
    virtual void setNum(unsigned long count);
    // Clears the background.
    virtual void initialize();
    // A box's geometry changed: lay out and redraw again.
    virtual void _boxViewLayoutDidChange(const std::shared_ptr<LMBoxView> &box);

    void layoutSubviews() override;
    // Fills the container with num sample boxes, "Box 1" to "Box <num>".
    void prepareForInterfaceBuilder() override;
    // Its boxes draw; the container itself only its background, if any.
    bool drawsNothing() const override;

protected:
    void finishInit() override;

private:
    BoxViews m_boxViews;
    QSizeF m_margins {8.0, 8.0};
    double m_columnsBreakpoint = 1.7976931348623157e308;
    long m_maxNumberOfColumns = 1;
    unsigned long m_num = 10;
};
