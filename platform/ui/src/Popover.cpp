/*
 * Opens a content controller's view in a borderless window beside an anchor rectangle. show()
 * measures the content, lets place() choose the side and the frame in screen coordinates, builds
 * the window and makes it visible. shownList() holds a strong reference to each popover from
 * show() until its window closes, so a caller need not keep one. Closing, by close() or by the
 * window system, reaches windowWillClose() through the window's handler. A popover opens once,
 * since show() refuses when m_window is already set.
 */
#include <pf/Log.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Popover.h>
#include <pfui/StoryboardSegue.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pfui {

namespace {

constexpr double kBorder = 1.0;

std::vector<std::shared_ptr<Popover>> &shownList()
{
    // Never destroyed: a popover still open at exit must not take its window
    // down after the Qt application.
    static auto *list = new std::vector<std::shared_ptr<Popover>>();
    return *list;
}

// The popover's background and one-point border around the content.
class PopoverFrameView : public View
{
public:
    using View::View;
    bool isOpaque() const override { return true; }
    void draw(const QRectF &) override
    {
        GraphicsContext *context = GraphicsContext::current();
        if (!context)
            return;
        QPainter &painter = context->painter();
        const QRectF area = bounds();
        painter.fillRect(area, QColor(246, 246, 246));
        painter.setPen(QPen(QColor(0, 0, 0, 70), kBorder));
        // Half a point inwards puts the one-point pen wholly inside the bounds. Drawn on the edge
        // itself, its outer half would be clipped.
        painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// The side across from the edge.
RectEdge opposite(RectEdge edge)
{
    switch (edge) {
    case RectEdge::MinX:
        return RectEdge::MaxX;
    case RectEdge::MaxX:
        return RectEdge::MinX;
    case RectEdge::MinY:
        return RectEdge::MaxY;
    case RectEdge::MaxY:
        break;
    }
    return RectEdge::MinY;
}

// The frame on that side of the anchor, centred along it.
QRectF frameOnEdge(QSizeF size, const QRectF &anchor, RectEdge edge)
{
    const QPointF centre = anchor.center();
    switch (edge) {
    case RectEdge::MinX:
        return QRectF(QPointF(anchor.left() - size.width(), centre.y() - size.height() / 2), size);
    case RectEdge::MaxX:
        // For an anchor at (100, 100) of 40 by 20 and a size of 60 by 30, the frame's left is 140
        // and its top is 110 - 15 = 95.
        return QRectF(QPointF(anchor.right(), centre.y() - size.height() / 2), size);
    case RectEdge::MinY:
        // Screen y grows downwards, so MinY is the side above the anchor.
        return QRectF(QPointF(centre.x() - size.width() / 2, anchor.top() - size.height()), size);
    case RectEdge::MaxY:
        break;
    }
    return QRectF(QPointF(centre.x() - size.width() / 2, anchor.bottom()), size);
}

// Room on the screen beyond that side of the anchor.
double roomBeyond(const QRectF &anchor, RectEdge edge, const QRectF &screen)
{
    // The result is negative when the anchor reaches past that edge of the screen.
    switch (edge) {
    case RectEdge::MinX:
        return anchor.left() - screen.left();
    case RectEdge::MaxX:
        return screen.right() - anchor.right();
    case RectEdge::MinY:
        return anchor.top() - screen.top();
    case RectEdge::MaxY:
        break;
    }
    return screen.bottom() - anchor.bottom();
}

bool isHorizontal(RectEdge edge)
{
    return edge == RectEdge::MinX || edge == RectEdge::MaxX;
}

// Moves the frame inside the screen along the anchor's side; a frame larger
// than the screen keeps its top-left corner on it.
QRectF keptOnScreen(QRectF frame, RectEdge edge, const QRectF &screen)
{
    if (isHorizontal(edge)) {
        // std::clamp needs an upper bound no lower than the lower one. On a screen from 0 to 600,
        // a frame 800 high would give -200, so std::max raises the bound to 0 and the top stays at
        // 0.
        frame.moveTop(std::clamp(frame.top(), screen.top(),
                                 std::max(screen.top(), screen.bottom() - frame.height())));
    } else {
        frame.moveLeft(std::clamp(frame.left(), screen.left(),
                                  std::max(screen.left(), screen.right() - frame.width())));
    }
    return frame;
}

// The anchor rectangle in screen coordinates.
QRectF rectOnScreen(const QRectF &rect, const View &view)
{
    const QPointF topLeft = view.widget()->mapToGlobal(rect.topLeft());
    return QRectF(topLeft, rect.size());
}

QRectF screenAreaFor(const View &view)
{
    QScreen *screen = view.widget()->screen();
    if (!screen)
        screen = QApplication::primaryScreen();
    // With no screen at all, a very large area stands in, so that the right and bottom limits do
    // not hold the frame back.
    return screen ? QRectF(screen->availableGeometry()) : QRectF(0, 0, 1e6, 1e6);
}

} // namespace

Popover::Placement Popover::place(QSizeF size, const QRectF &anchor, RectEdge preferredEdge,
                                  const QRectF &screenArea)
{
    const double needed = isHorizontal(preferredEdge) ? size.width() : size.height();
    RectEdge edge = preferredEdge;
    const double room = roomBeyond(anchor, edge, screenArea);
    // The side changes only if the preferred one is too small and the other has more room. With
    // 200 needed and 150 there, 180 on the other side wins although it is too small as well, while
    // 120 does not.
    if (room < needed && roomBeyond(anchor, opposite(edge), screenArea) > room)
        edge = opposite(edge);
    // The frame slides only along the anchor's side, not towards the anchor, so it does not move
    // over the anchor to fit.
    return {keptOnScreen(frameOnEdge(size, anchor, edge), edge, screenArea), edge};
}

Popover::~Popover()
{
    if (m_window)
        m_window->setWillCloseHandler({});
}

void Popover::setContentViewController(const std::shared_ptr<ViewController> &controller)
{
    m_content = controller;
}

QSizeF Popover::contentSize() const
{
    // A size that was set wins. QSizeF counts as empty when either side is zero or less, and then
    // the size of the controller's view is used.
    if (!m_contentSize.isEmpty() || !m_content)
        return m_contentSize;
    return m_content->view()->frame().size();
}

bool Popover::isShown() const
{
    return m_window && m_window->isVisible();
}

void Popover::show(const QRectF &rect, const std::shared_ptr<View> &view, RectEdge preferredEdge)
{
    auto window = view ? view->window() : nullptr;
    if (m_window || !m_content || !window || !window->isVisible()) {
        pf::log::error("Popover", "a popover opens once, with a controller, at a shown view");
        return;
    }
    const QSizeF size = contentSize();
    // The border lies outside the content: 200 by 100 of content needs a window of 202 by 102.
    const QSizeF outer(size.width() + 2 * kBorder, size.height() + 2 * kBorder);
    const Placement placement
        = place(outer, rectOnScreen(rect, *view), preferredEdge, screenAreaFor(*view));
    // This can be the side opposite the preferred one.
    m_shownEdge = placement.edge;

    m_window = make<Window>(placement.frame, WindowStyleMaskBorderless);
    // Qt closes a Popup window when the user clicks outside it. A Tool window stays open until it
    // is closed.
    const Qt::WindowFlags flags = m_behavior == Behavior::Transient
        ? Qt::Popup | Qt::FramelessWindowHint
        : Qt::Tool | Qt::FramelessWindowHint;
    // The flags are set before createWinId(), so the native window is created with them.
    m_window->widget()->setWindowFlags(flags);
    m_window->widget()->setGeometry(placement.frame.toRect());
    // Window systems that place popups relative to their parent (Wayland)
    // need to know the window it belongs to.
    m_window->widget()->createWinId();
    if (QWindow *handle = m_window->widget()->windowHandle())
        handle->setTransientParent(view->widget()->window()->windowHandle());
    auto frameView = make<PopoverFrameView>(QRectF(QPointF(0, 0), outer));
    m_window->setContentView(frameView);
    auto contentView = m_content->view();
    contentView->setFrame(QRectF(QPointF(kBorder, kBorder), size));
    contentView->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    frameView->addSubview(contentView);
    // The handler holds a weak reference because the popover owns the window. A strong one would
    // make a cycle that keeps both alive.
    std::weak_ptr<Popover> weakSelf = sharedAs<Popover>();
    m_window->setWillCloseHandler([weakSelf](Window &) {
        if (auto self = weakSelf.lock())
            self->windowWillClose();
    });
    shownList().push_back(sharedAs<Popover>());
    // Layout runs before the window is visible, so the first paint finds the views in place.
    frameView->layoutSubtreeIfNeeded();
    m_window->widget()->show();
}

void Popover::close()
{
    if (m_window && m_window->isVisible())
        m_window->close();
}

void Popover::windowWillClose()
{
    auto &list = shownList();
    // This reference is taken before the list lets go of its own. If the list held the last one,
    // the erase would destroy the popover in the middle of this method.
    auto self = sharedAs<Popover>();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    // The window is inside its own close event: it goes, with the popover
    // and its controller, once that event is over.
    QMetaObject::invokeMethod(
        qApp, [keep = std::move(self)] {}, Qt::QueuedConnection);
}

// The list is returned by value, so a caller can close popovers while going through it, although
// each close removes an entry from the original.
std::vector<std::shared_ptr<Popover>> Popover::shownPopovers()
{
    return shownList();
}

void Popover::registerSeguePresentation()
{
    StoryboardSegue::setPresenter("popover", [](StoryboardSegue &segue) {
        auto anchor = segue.anchorView();
        // Without an anchor view the source controller's whole view serves as the anchor. If there
        // is neither, show() logs an error and opens nothing.
        if (!anchor)
            if (auto source = segue.sourceController())
                anchor = source->view();
        auto popover = make<Popover>();
        popover->setBehavior(Behavior::Transient);
        popover->setContentViewController(segue.destinationController());
        popover->show(anchor ? anchor->bounds() : QRectF(), anchor, segue.preferredEdge());
    });
}

} // namespace pfui
