/*
 * Wraps a Qt scroll area as a view and keeps it in step with the view's own settings. The setters
 * store a value and call syncWidget, which pushes the stored state to Qt again, so it can run at
 * any time. A clip view stands over the area's viewport and holds the document view. A document
 * that is a text view scrolls itself, and the scroller flags then go to its own bars. finishInit
 * has to run before a document is set, because it creates the clip view.
 */
#include <pfui/Application.h>
#include <pfui/ClipView.h>
#include <pfui/ScrollView.h>
#include <pfui/TextView.h>

#include "OverlayScrollBarStyle.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace pfui {

ClipView::ClipView(QWidget *viewport) : View(viewport, QRectF())
{
    // The viewport belongs to the QScrollArea, which deletes it together with itself.
    setOwnsWidget(false);
    setManagesChildPositions(true);
}

// The unchecked cast holds because both constructors hand newArea() to View as its widget.
static QScrollArea *areaOf(const View &view)
{
    return static_cast<QScrollArea *>(view.widget());
}

// Thin translucent bars that float over the content, drawn by one style
// object for all of them. Set once per bar: the view syncs its widget with
// every change of size, and Qt repolishes a widget for every style set.
static void applyOverlayStyle(QScrollBar &bar)
{
    QStyle *overlay = OverlayScrollBarStyle::shared();
    if (bar.style() != overlay)
        bar.setStyle(overlay);
}

static QScrollArea *newArea()
{
    // Qt needs an application object before the first widget exists, and this runs while the base
    // class is still being initialised.
    pfui::Application::ensureQtApplication();
    auto *area = new QScrollArea();
    // The document keeps its own size and the area scrolls over it; setDocumentView turns this on
    // for text views.
    area->setWidgetResizable(false);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

ScrollView::ScrollView(const QRectF &frame) : View(newArea(), frame)
{ }

ScrollView::ScrollView(const Coder &coder) : View(newArea(), coder)
{ }

void ScrollView::finishInit()
{
    View::finishInit();
    m_clipView = make<ClipView>(areaOf(*this)->viewport());
    adoptSubviewWithoutWidget(m_clipView);
    syncWidget();
}

std::shared_ptr<View> ScrollView::documentView() const
{
    return m_clipView ? m_clipView->documentView() : nullptr;
}

// Swaps the document in a fixed order: the old widget leaves the area, the new view leaves its
// former parent, and only then does the area take the new widget. A null view just empties the
// scroll view.
void ScrollView::setDocumentView(const std::shared_ptr<View> &view)
{
    QScrollArea *area = areaOf(*this);
    if (auto old = documentView()) {
        // setWidget deletes the widget it replaces, so the old one is taken out first and stays
        // with its view.
        if (QWidget *taken = area->takeWidget())
            taken->hide();
        m_clipView->forgetSubview(old);
    }
    m_clipView->m_documentView = view;
    if (!view)
        return;
    view->removeFromSuperview();
    // A text view scrolls itself: it fills the viewport and shows the
    // scroll view's scrollers as its own.
    const bool scrollsItself = std::dynamic_pointer_cast<TextView>(view) != nullptr;
    area->setWidgetResizable(scrollsItself);
    area->setWidget(view->widget());
    // This has to follow setWidget, which turns the fill on; a filled document would cover the
    // background painted by the viewport.
    view->widget()->setAutoFillBackground(false);
    m_clipView->adoptSubviewWithoutWidget(view);
    // Qt does not show a widget added to an area that is already visible.
    view->widget()->show();
    // syncWidget looks at the area's current widget to choose whose bars to use, so it comes after
    // setWidget.
    syncWidget();
}

// The frame less the border on both sides, never below zero: a 200 by 100 frame with a line border
// gives 198 by 98. The bars take nothing off, since they float over the content.
QSizeF ScrollView::contentSize() const
{
    const double border = m_borderType == BorderType::NoBorder ? 0.0
        : m_borderType == BorderType::LineBorder               ? 1.0
                                                               : 2.0;
    return QSizeF(std::max(0.0, frame().width() - 2 * border),
                  std::max(0.0, frame().height() - 2 * border));
}

void ScrollView::setHasVerticalScroller(bool flag)
{
    m_vertical = flag;
    syncWidget();
}

void ScrollView::setHasHorizontalScroller(bool flag)
{
    m_horizontal = flag;
    syncWidget();
}

void ScrollView::setDrawsBackground(bool flag)
{
    m_drawsBackground = flag;
    syncWidget();
}

void ScrollView::setBackgroundColor(const Color &color)
{
    m_backgroundColor = color;
    syncWidget();
}

void ScrollView::setBorderType(BorderType type)
{
    m_borderType = type;
    syncWidget();
}

// Fractions are cut off, and Qt limits the value to the bar's range, so a point past the end lands
// at the end.
void ScrollView::scrollToPoint(QPointF point)
{
    QScrollArea *area = areaOf(*this);
    area->horizontalScrollBar()->setValue(static_cast<int>(point.x()));
    area->verticalScrollBar()->setValue(static_cast<int>(point.y()));
}

QPointF ScrollView::scrollPosition() const
{
    QScrollArea *area = areaOf(*this);
    return QPointF(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

// Moves the bar by the wheel's delta; false when it was already at that end
// or has nothing to scroll.
static bool scrollBy(QScrollBar &bar, double delta)
{
    if (delta == 0.0 || bar.maximum() <= bar.minimum())
        return false;
    const int before = bar.value();
    // A positive delta moves towards the start: from 40, a delta of 3.6 gives 36. setValue stops
    // at the ends, which is why the caller learns of movement by comparing values.
    bar.setValue(before - static_cast<int>(std::lround(delta)));
    return bar.value() != before;
}

void ScrollView::scrollWheel(const MouseEvent &event)
{
    QScrollArea *area = areaOf(*this);
    // The single | makes both bars take their part of a diagonal movement; || would skip the
    // horizontal one once the vertical one had moved.
    const bool moved = scrollBy(*area->verticalScrollBar(), event.scrollingDelta.y())
        | scrollBy(*area->horizontalScrollBar(), event.scrollingDelta.x());
    // With neither bar moved, the event goes on to the base class's handling.
    if (!moved)
        View::scrollWheel(event);
}

void ScrollView::frameSizeDidChange(QSizeF)
{
    syncWidget();
}

void ScrollView::syncWidget()
{
    QScrollArea *area = areaOf(*this);
    area->setFrameShape(m_borderType == BorderType::NoBorder ? QFrame::NoFrame
                                                             : QFrame::StyledPanel);
    auto policy = [](bool flag) {
        return flag ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    };
    // Null for an empty area as well, so an area without a document takes the plain branch.
    auto *text = dynamic_cast<QTextEdit *>(area->widget());
    if (text) {
        // The area's own bars stay off here, or a text document could show two sets.
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        text->setVerticalScrollBarPolicy(policy(m_vertical));
        text->setHorizontalScrollBarPolicy(policy(m_horizontal));
    } else {
        area->setVerticalScrollBarPolicy(policy(m_vertical));
        area->setHorizontalScrollBarPolicy(policy(m_horizontal));
    }
    QPalette colours = area->viewport()->palette();
    // The viewport fills with the Base role, plain widgets with Window.
    colours.setColor(QPalette::Window, m_backgroundColor.toQColor());
    colours.setColor(QPalette::Base, m_backgroundColor.toQColor());
    area->viewport()->setPalette(colours);
    area->viewport()->setAutoFillBackground(m_drawsBackground);
    // Qt fills no background of a widget marked as having none.
    area->viewport()->setAttribute(Qt::WA_NoSystemBackground, !m_drawsBackground);
    area->setAutoFillBackground(false);
    applyOverlayStyle(*area->verticalScrollBar());
    applyOverlayStyle(*area->horizontalScrollBar());
    if (text) {
        applyOverlayStyle(*text->verticalScrollBar());
        applyOverlayStyle(*text->horizontalScrollBar());
    }
    // Null until finishInit has created it. The clip view's frame follows both the size and the
    // border type.
    if (m_clipView)
        m_clipView->setFrame(QRectF(QPointF(0, 0), contentSize()));
}

} // namespace pfui
