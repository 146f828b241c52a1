/*
 * Arranges boxes in columns inside a scrolling area, dealing them out in turn: box k goes to
 * column k modulo the number of columns. The setters only store a value and ask for layout;
 * layoutSubviews() does the rest, from counting columns and adding missing boxes as subviews to
 * resizing the container to its tallest column.
 */
#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMColor.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <typeinfo>

LMBoxViewContainer::LMBoxViewContainer(const QRectF &frame) : LMView(frame)
{ }

LMBoxViewContainer::LMBoxViewContainer(const pfui::Coder &coder) : LMView(coder)
{ }

void LMBoxViewContainer::finishInit()
{
    LMView::finishInit();
    // Part of the initialiser itself: an override of initialize() does not
    // replace it.
    setBackgroundColor(pfui::Color::clear());
}

void LMBoxViewContainer::initialize()
{
    setBackgroundColor(pfui::Color::clear());
}

void LMBoxViewContainer::setBoxViews(BoxViews boxes)
{
    m_boxViews = std::move(boxes);
    // A copy, because removeFromSuperview() changes the list of subviews during the loop. Any
    // subview that is not among the new boxes goes; new boxes are added later, by
    // layoutSubviews().
    const auto shown = subviews();
    for (const auto &subview : shown) {
        const bool kept = std::any_of(m_boxViews.begin(), m_boxViews.end(),
                                      [&](const auto &box) { return box == subview; });
        if (!kept)
            subview->removeFromSuperview();
    }
    setNeedsLayout();
}

void LMBoxViewContainer::setMargins(QSizeF margins)
{
    m_margins = margins;
    setNeedsLayout();
}

void LMBoxViewContainer::setColumnsBreakpoint(double breakpoint)
{
    m_columnsBreakpoint = breakpoint;
    setNeedsLayout();
}

void LMBoxViewContainer::setMaxNumberOfColumns(long count)
{
    m_maxNumberOfColumns = count;
    setNeedsLayout();
}

void LMBoxViewContainer::setNum(unsigned long count)
{
    m_num = count;
    setNeedsLayout();
}

// The height of one box moves those below it and can change the container's own height, so
// everything is laid out again whichever box changed.
void LMBoxViewContainer::_boxViewLayoutDidChange(const std::shared_ptr<LMBoxView> &)
{
    setNeedsLayout();
    setNeedsDisplay();
}

void LMBoxViewContainer::layoutSubviews()
{
    // The width comes from the view two levels up, not from this view's own bounds, which this
    // method sets itself. Without such a view it counts as 0.
    double available = 0.0;
    if (auto clip = superview()) {
        if (auto scroll = clip->superview())
            available = scroll->bounds().width();
    }
    const BoxViews boxes = boxViews();
    const QSizeF gaps = margins();
    const double breakpoint = columnsBreakpoint();
    // Columns beyond the number of boxes are never used, so counting stops
    // there: a huge limit with a breakpoint of 0 would never end otherwise.
    const long boxCount = static_cast<long>(boxes.size());
    // With a breakpoint of 300, a width of 700, a limit of 4 and five boxes, 700 exceeds 300 and
    // 600 but not 900, giving three columns. The comparison is strict: a width of exactly 600
    // gives two.
    long columns = 1;
    for (double needed = breakpoint;
         columns < maxNumberOfColumns() && columns < boxCount && available > needed;
         needed += breakpoint)
        ++columns;
    // 0 without boxes, which skips the division below and leaves a height of one margin.
    const long used = std::min(columns, boxCount);

    double height = gaps.height();
    if (used > 0) {
        // Margins lie between the columns and at both sides: three columns in 700 with margins of
        // 10 get (700 − 40) / 3 = 220 each, and the second starts at 20 + 220 = 240.
        const double width
            = std::round((available - static_cast<double>(used + 1) * gaps.width()) / used);
        for (long column = 0; column < used; ++column) {
            const double x = static_cast<double>(column + 1) * gaps.width() + width * column;
            double y = 0.0;
            for (std::size_t k = static_cast<std::size_t>(column); k < boxes.size();
                 k += static_cast<std::size_t>(used)) {
                const auto &box = boxes[k];
                // Boxes that are already here are not added again, so repeated layouts leave the
                // order of subviews alone.
                if (box->superview().get() != this)
                    addSubview(box);
                // A box without an intrinsic height keeps the height it has.
                double boxHeight = box->frame().height();
                const double preferred = box->lmIntrinsicContentSize().height();
                if (preferred != LMViewNoIntrinsicMetric())
                    boxHeight = preferred;
                y += gaps.height();
                box->setFrame(QRectF(x, y, width, boxHeight));
                box->setAutoresizingMask(pfui::ViewWidthSizable);
                y += box->frame().height();
            }
            height = std::max(height, y + gaps.height());
        }
    }
    // The container takes the size of its content, so the view around it can scroll over the full
    // height.
    setFrame(QRectF(0, 0, available, height));
}

void LMBoxViewContainer::prepareForInterfaceBuilder()
{
    setBackgroundColor(pfui::Color::clear());
    setBoxViews({});
    for (unsigned long i = 1; i <= num(); ++i) {
        auto box = pfui::make<LMBoxView>(QRectF());
        box->prepareForInterfaceBuilder();
        box->setTitle("Box " + std::to_string(i));
        BoxViews boxes = boxViews();
        boxes.push_back(box);
        setBoxViews(boxes);
    }
}

bool LMBoxViewContainer::drawsNothing() const
{
    return typeid(*this) == typeid(LMBoxViewContainer) && drawsNoBackground();
}
