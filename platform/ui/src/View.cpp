/*
 * Keeps a tree of views and the Qt widgets that mirror them, and carries frames, visibility,
 * layout, painting and presses through it. The fractional m_frame leads and the widget's
 * whole-pixel geometry follows; m_subviews holds the children from back to front, while
 * m_superview points back weakly. Layout requests go to LayoutScheduler and a pass works from
 * parents to children; paintContent() draws a view with its layer, straight on the painter or
 * through a backing image. Until a view is initialized, setNeedsLayout() just records the request,
 * and finishInit() schedules the first layout.
 */
#include "ConstraintSolver.h"
#include "LayoutScheduler.h"
#include "ViewWidget.h"

#include <pfui/AnimationClock.h>
#include <pfui/Application.h>
#include <pfui/GraphicsContext.h>
#include <pfui/Layer.h>
#include <pfui/LayoutConstraint.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

namespace pfui {

namespace {
const char *const kViewProperty = "pfuiView";

// Two views 10.4 wide, side by side from 0, get the edges 0, 10 and 21: widths 10 and 11, with no
// gap between them. A negative size counts as zero.
QRect pixelRect(const QRectF &frame)
{
    // Round the edges, not the size, so neighbouring views meet exactly.
    const int left = static_cast<int>(std::lround(frame.left()));
    const int top = static_cast<int>(std::lround(frame.top()));
    const int right = static_cast<int>(std::lround(frame.left() + std::max(0.0, frame.width())));
    const int bottom = static_cast<int>(std::lround(frame.top() + std::max(0.0, frame.height())));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

// Distributes a change of the superview's length over the flexible parts
// of one axis, in proportion to their present lengths.
void autoresizeAxis(double &origin, double &length, double oldSuper, double newSuper,
                    bool flexibleMin, bool flexibleLength, bool flexibleMax)
{
    const double delta = newSuper - oldSuper;
    if (delta == 0.0 || !(flexibleMin || flexibleLength || flexibleMax))
        return;
    // The parts are the leading margin, the length and the trailing margin. When the superview
    // grows from 100 to 140 and the parts are 20, 60 and 20 with the last two flexible, the 40 is
    // split 60 to 20, giving 20, 90 and 30.
    double parts[3] = {origin, length, oldSuper - origin - length};
    const bool flexible[3] = {flexibleMin, flexibleLength, flexibleMax};
    double total = 0.0;
    int count = 0;
    for (int i = 0; i < 3; ++i) {
        if (flexible[i]) {
            total += std::max(0.0, parts[i]);
            ++count;
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (!flexible[i])
            continue;
        // When no flexible part is above zero there is no proportion to go by, so they share the
        // change equally.
        const double share = total > 0.0 ? std::max(0.0, parts[i]) / total : 1.0 / count;
        parts[i] += delta * share;
    }
    origin = parts[0];
    length = parts[1];
}
} // namespace

View::View(const QRectF &frame) : m_frame(frame)
{
    Application::ensureQtApplication();
    adoptWidget(new ViewWidget(this));
}

View::View(const Coder &coder) : View(coder.frame().value_or(QRectF()))
{ }

View::View(QWidget *widget, const QRectF &frame) : m_frame(frame)
{
    Application::ensureQtApplication();
    adoptWidget(widget);
}

View::View(QWidget *widget, const Coder &coder) : View(widget, coder.frame().value_or(QRectF()))
{ }

View::~View()
{
    // Subviews that live on elsewhere keep their widgets.
    for (const auto &subview : m_subviews)
        subview->m_superview.reset();
    detachDescendantWidgets();
    // The hooks and the widget forget the view before the widget is deleted, since Qt can still
    // deliver events while it goes. The hooks are the widget's event filter, so they are deleted
    // after it.
    if (auto *hooks = static_cast<ViewWidgetHooks *>(m_hooks))
        hooks->forgetView();
    if (m_widget) {
        // A widget the view does not own lives on; without the property, fromWidget() returns null
        // for it instead of a dangling pointer.
        m_widget->setProperty(kViewProperty, QVariant());
        if (auto *own = dynamic_cast<ViewWidget *>(m_widget.data()))
            own->forgetView();
        if (m_ownsWidget)
            delete m_widget.data();
    }
    delete m_hooks;
}

void View::adoptWidget(QWidget *widget)
{
    m_widget = widget;
    m_widget->setProperty(kViewProperty, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
    m_widget->setAttribute(Qt::WA_NoSystemBackground, true);
    m_widget->hide();
    m_hooks = new ViewWidgetHooks(this);
    m_widget->installEventFilter(m_hooks);
    applyWidgetGeometry();
}

void View::finishInit()
{
    Responder::finishInit();
    // A new view is laid out once before it is first shown.
    m_needsLayout = true;
    LayoutScheduler::schedule(sharedAs<View>());
}

View *View::fromWidget(const QWidget *widget)
{
    if (!widget)
        return nullptr;
    const QVariant value = widget->property(kViewProperty);
    return value.isValid() ? reinterpret_cast<View *>(value.value<quintptr>()) : nullptr;
}

// --- Geometry -----------------------------------------------------------------

void View::setFrame(const QRectF &frame)
{
    const QRectF old = m_frame;
    if (old == frame)
        return;
    // Stored before the subviews are resized: resizeWithOldSuperviewSize() reads the new size from
    // here and is handed just the old one.
    m_frame = frame;
    applyWidgetGeometry();
    if (m_layer)
        m_layer->setFrame(bounds());
    // A pure move stops here, because the subviews' frames are relative to this view.
    if (old.size() != frame.size()) {
        resizeSubviewsWithOldSize(old.size());
        frameSizeDidChange(old.size());
        // Constraints held here, or one child that has opted out of its autoresizing mask, call
        // for a new layout. Otherwise the masks have already placed the children.
        const bool constrainedChildren = !m_constraints.empty()
            || std::any_of(m_subviews.begin(), m_subviews.end(),
                           [](const auto &v) { return !v->m_translatesMask; });
        if (constrainedChildren)
            setNeedsLayout(true);
        setNeedsDisplay(true);
    }
}

void View::setFrameOrigin(QPointF origin)
{
    setFrame(QRectF(origin, m_frame.size()));
}

void View::setFrameSize(QSizeF size)
{
    setFrame(QRectF(m_frame.topLeft(), size));
}

void View::frameSizeDidChange(QSizeF)
{ }

void View::applyWidgetGeometry()
{
    if (!m_widget)
        return;
    // Setting the geometry can send a resize event at once. The flag makes widgetWasResized()
    // ignore it, so that the rounded pixel size is not written back over the fractional frame.
    m_applyingGeometry = true;
    const QRect rect = pixelRect(m_frame);
    // A superview that manages its children's positions keeps the say over where the widget sits,
    // so just the size is passed on.
    auto superviewPtr = superview();
    if (superviewPtr && superviewPtr->m_managesChildPositions)
        m_widget->resize(rect.size());
    else
        m_widget->setGeometry(rect);
    m_applyingGeometry = false;
    rootLayerDidChange();
}

void View::widgetWasResized(QSizeF size)
{
    // A report that matches the rounded frame brings no news: with a frame 100.4 wide the widget
    // is 100 wide, and taking that over would lose the 0.4. Other sizes come from outside the view
    // and become its frame.
    if (m_applyingGeometry || size == pixelRect(m_frame).size())
        return;
    setFrame(QRectF(m_frame.topLeft(), size));
}

QPointF View::convertPointToView(QPointF point, const View *view) const
{
    QPointF inWindow = point;
    // Adding the origins up to and including the root's gives window coordinates. The point (1, 1)
    // in a view at (10, 5), inside a root at (20, 30), becomes (11, 6) and then (31, 36).
    for (const View *v = this; v; v = v->m_superview.lock().get())
        inWindow += v->m_frame.topLeft();
    if (!view)
        return inWindow;
    return view->convertPointFromView(inWindow, nullptr);
}

QPointF View::convertPointFromView(QPointF point, const View *view) const
{
    // The two conversions call each other; a null view, which stands for the window, ends the
    // recursion.
    QPointF inWindow = view ? view->convertPointToView(point, nullptr) : point;
    for (const View *v = this; v; v = v->m_superview.lock().get())
        inWindow -= v->m_frame.topLeft();
    return inWindow;
}

QRectF View::convertRectToView(const QRectF &rect, const View *view) const
{
    return QRectF(convertPointToView(rect.topLeft(), view), rect.size());
}

void View::resizeSubviewsWithOldSize(QSizeF oldSize)
{
    if (!m_autoresizesSubviews)
        return;
    // Works on a copy, because a subview's resize may run an override that changes m_subviews and
    // would invalidate the iterators.
    const auto subviews = m_subviews;
    for (const auto &subview : subviews)
        subview->resizeWithOldSuperviewSize(oldSize);
}

void View::resizeWithOldSuperviewSize(QSizeF oldSize)
{
    auto superviewPtr = superview();
    // Views placed by constraints are left alone here and get their place in layout().
    if (!superviewPtr || !m_translatesMask || m_autoresizingMask == ViewNotSizable)
        return;
    const QSizeF newSize = superviewPtr->m_frame.size();
    double x = m_frame.x(), width = m_frame.width();
    double y = m_frame.y(), height = m_frame.height();
    const unsigned mask = m_autoresizingMask;
    autoresizeAxis(x, width, oldSize.width(), newSize.width(), mask & ViewMinXMargin,
                   mask & ViewWidthSizable, mask & ViewMaxXMargin);
    autoresizeAxis(y, height, oldSize.height(), newSize.height(), mask & ViewMinYMargin,
                   mask & ViewHeightSizable, mask & ViewMaxYMargin);
    setFrame(QRectF(x, y, width, height));
}

// --- Tree ---------------------------------------------------------------------

void View::attachWidget(View &superview)
{
    if (!m_widget || !superview.m_widget)
        return;
    // QWidget::setParent() hides the widget, even one that was visible, so the visibility is
    // applied again below. With the right parent already in place the call is skipped and the
    // widget stays shown.
    if (m_widget->parentWidget() != superview.m_widget)
        m_widget->setParent(superview.m_widget);
    applyWidgetGeometry();
    applyWidgetVisibility();
}

void View::detachDescendantWidgets()
{
    // Widgets Qt owns (a viewport) go with ours, so look through them.
    for (const auto &subview : m_subviews) {
        if (subview->m_ownsWidget)
            subview->detachWidget();
        else
            subview->detachDescendantWidgets();
    }
}

void View::detachWidget()
{
    if (m_widget && m_ownsWidget && m_widget->parentWidget()) {
        m_widget->hide();
        // Leaving the parent also ends Qt's ownership: deleting the old parent widget no longer
        // deletes this one.
        m_widget->setParent(nullptr);
    }
}

void View::applyWidgetVisibility()
{
    if (!m_widget)
        return;
    // A widget without a parent would become a window of its own.
    if (!m_widget->parentWidget())
        return;
    m_widget->setVisible(!m_hidden);
}

void View::addSubview(const std::shared_ptr<View> &view)
{
    if (!view || view.get() == this)
        return;
    auto oldSuperview = view->superview();
    const bool sameSuperview = oldSuperview.get() == this;
    if (!sameSuperview)
        view->viewWillMoveToSuperview(this);
    // This runs for the same superview too, so adding a view again moves it to the end of the
    // list, and its widget to the top, without a duplicate. The move callbacks are left out in
    // that case.
    if (oldSuperview) {
        auto &siblings = oldSuperview->m_subviews;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), view), siblings.end());
    }
    m_subviews.push_back(view);
    view->m_superview = weakAs<View>();
    view->attachWidget(*this);
    if (view->m_widget)
        view->m_widget->raise();
    if (!sameSuperview) {
        view->viewDidMoveToSuperview();
        // Must come after the back link is set, since window() climbs through it to find the root.
        view->propagateWindow();
    }
}

void View::addSubview(const std::shared_ptr<View> &view, Ordering place,
                      const std::shared_ptr<View> &relativeTo)
{
    // The view goes on top first and stays there when relativeTo is missing, is the view itself or
    // is not a child of this one.
    addSubview(view);
    if (!relativeTo || relativeTo->superview().get() != this || relativeTo == view)
        return;
    m_subviews.erase(std::remove(m_subviews.begin(), m_subviews.end(), view), m_subviews.end());
    // Searched after the erase, which would have invalidated the iterator. With A and B present,
    // placing C above A gives A, C, B.
    auto it = std::find(m_subviews.begin(), m_subviews.end(), relativeTo);
    if (place == Ordering::Above)
        ++it;
    m_subviews.insert(it, view);
    // Restack every widget in tree order.
    for (const auto &subview : m_subviews)
        if (subview->m_widget)
            subview->m_widget->raise();
}

void View::removeFromSuperview()
{
    auto superviewPtr = superview();
    if (!superviewPtr)
        return;
    // The superview's list may hold the last strong reference; this one keeps the view alive
    // through the callbacks below.
    auto self = sharedAs<View>();
    viewWillMoveToSuperview(nullptr);
    auto &siblings = superviewPtr->m_subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    m_superview.reset();
    detachWidget();
    viewDidMoveToSuperview();
    // With the link gone, window() is null unless this view has a host window of its own, so the
    // view controllers in the subtree are told they no longer appear.
    propagateWindow();
}

// A view counts as its own descendant, since the walk starts at this view.
bool View::isDescendantOf(const View &view) const
{
    for (const View *v = this; v; v = v->m_superview.lock().get())
        if (v == &view)
            return true;
    return false;
}

std::shared_ptr<View> View::viewWithTag(long tag)
{
    if (m_tag == tag)
        return sharedAs<View>();
    for (const auto &subview : m_subviews)
        if (auto found = subview->viewWithTag(tag))
            return found;
    return nullptr;
}

std::shared_ptr<Window> View::window() const
{
    const View *root = this;
    while (auto up = root->m_superview.lock())
        root = up.get();
    // The root's host window is the one that counts; one set on a view further down is not looked
    // at.
    return root->m_hostWindow.lock();
}

void View::viewWillMoveToSuperview(View *)
{ }
void View::viewDidMoveToSuperview()
{ }
void View::viewDidMoveToWindow()
{ }

void View::setHostWindow(const std::shared_ptr<Window> &window)
{
    m_hostWindow = window;
    propagateWindow();
}

// Called for a change of tree, of host window and of the hidden flag alike. An override of
// viewDidMoveToWindow() must therefore cope with being called while the window is the same as
// before. The controller hears first, then the view, then the subviews.
void View::propagateWindow()
{
    auto win = window();
    const bool visible = win && win->isVisible() && !isHiddenOrHasHiddenAncestor();
    if (auto controller = viewController())
        controller->setAppeared(visible);
    viewDidMoveToWindow();
    const auto subviews = m_subviews;
    for (const auto &subview : subviews)
        subview->propagateWindow();
}

// --- Layout -------------------------------------------------------------------

void View::setNeedsLayout(bool flag)
{
    m_needsLayout = flag;
    if (flag && isInitialized())
        LayoutScheduler::schedule(sharedAs<View>());
}

static bool subtreeNeedsLayout(const View &view)
{
    if (view.needsLayout())
        return true;
    for (const auto &subview : view.subviews())
        if (subtreeNeedsLayout(*subview))
            return true;
    return false;
}

static void runLayoutPass(View &view)
{
    if (view.needsLayout()) {
        // Cleared before the work, not after: a request made during layout() then survives, and
        // layoutSubtreeIfNeeded() picks it up in its next pass.
        view.setNeedsLayout(false);
        auto controller = view.viewController();
        if (controller)
            controller->viewWillLayout();
        view.layout();
        if (controller)
            controller->viewDidLayout();
    }
    // Copied after layout(), so that subviews added there are visited in the same pass, and
    // changes made further down do not disturb the loop.
    const auto subviews = view.subviews();
    for (const auto &subview : subviews)
        runLayoutPass(*subview);
}

void View::layoutSubtreeIfNeeded()
{
    // A pass may ask for another (a view that resizes itself); a bounded
    // number of passes keeps a view that always asks from looping.
    for (int pass = 0; pass < 8 && subtreeNeedsLayout(*this); ++pass)
        runLayoutPass(*this);
}

void View::layout()
{
    // The constraints are solved here, so an override of layout() that does not call this one has
    // to see to them itself.
    solveConstraints(*this);
}

QSizeF View::intrinsicContentSize() const
{
    return QSizeF(NoIntrinsicMetric, NoIntrinsicMetric);
}

void View::invalidateIntrinsicContentSize()
{
    // The natural size matters to the superview's constraints; a view placed by its mask keeps its
    // frame and needs no new layout.
    if (auto superviewPtr = superview(); superviewPtr && !m_translatesMask)
        superviewPtr->setNeedsLayout(true);
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool flag)
{
    m_translatesMask = flag;
    if (auto superviewPtr = superview())
        superviewPtr->setNeedsLayout(true);
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint> &constraint)
{
    if (!constraint)
        return;
    // The same constraint added twice is held twice; one call of removeConstraint() takes out
    // both.
    m_constraints.push_back(constraint);
    setNeedsLayout(true);
    if (auto superviewPtr = superview())
        superviewPtr->setNeedsLayout(true);
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>> &constraints)
{
    for (const auto &constraint : constraints)
        addConstraint(constraint);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint> &constraint)
{
    m_constraints.erase(std::remove(m_constraints.begin(), m_constraints.end(), constraint),
                        m_constraints.end());
    setNeedsLayout(true);
}

// --- Display ------------------------------------------------------------------

void View::setNeedsDisplay(bool flag)
{
    // Clearing the flag does not withdraw an update() already asked of Qt.
    m_needsDisplay = flag;
    if (flag && m_widget)
        m_widget->update();
}

void View::setNeedsDisplayInRect(const QRectF &rect)
{
    m_needsDisplay = true;
    // toAlignedRect() rounds outwards: a span from 0.5 to 1.5 repaints 0 to 2, so no partly
    // covered pixel is left stale.
    if (m_widget)
        m_widget->update(rect.toAlignedRect());
}

void View::draw(const QRectF &)
{ }

bool View::drawsNothing() const
{
    // typeid gives the object's own class, so this holds for a plain View alone. A subclass counts
    // as drawing even if it leaves draw() as it is, and paintContent() then does not skip it.
    return typeid(*this) == typeid(View);
}

void View::setHidden(bool hidden)
{
    if (m_hidden == hidden)
        return;
    m_hidden = hidden;
    applyWidgetVisibility();
    propagateWindow();
}

bool View::isHiddenOrHasHiddenAncestor() const
{
    for (const View *v = this; v; v = v->m_superview.lock().get())
        if (v->m_hidden)
            return true;
    return false;
}

void View::setWantsLayer(bool flag)
{
    m_wantsLayer = flag;
    // Makes the layer right away if there is none. Passing false leaves an existing layer in
    // place, and it is still drawn.
    if (flag)
        layer();
}

std::shared_ptr<Layer> View::layer()
{
    if (!m_layer) {
        m_layer = make<Layer>();
        m_layer->setHost(weakAs<View>());
        m_layer->setFrame(bounds());
    }
    return m_layer;
}

void View::setLayer(const std::shared_ptr<Layer> &layer)
{
    // The old layer lets go of its host before the new one takes it. In this order, setting the
    // present layer again still leaves it hosted.
    if (m_layer)
        m_layer->setHost({});
    m_layer = layer;
    if (m_layer) {
        m_layer->setHost(weakAs<View>());
        m_layer->setFrame(bounds());
    }
    rootLayerDidChange();
    setNeedsDisplay(true);
}

void View::rootLayerDidChange()
{
    if (!m_widget || !m_layer)
        return;
    // Opacity and rounded clipping reach the subviews' widgets too.
    const double opacity
        = m_layer->presentationValue("opacity", AnimationClock::currentMediaTime());
    // The effect exists just while the opacity is below 1, because Qt renders a widget with an
    // effect into a pixmap first. The widget owns the effect, and setting null deletes it.
    auto *effect = dynamic_cast<QGraphicsOpacityEffect *>(m_widget->graphicsEffect());
    if (opacity < 1.0) {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_widget);
            m_widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    } else if (effect) {
        m_widget->setGraphicsEffect(nullptr);
    }
    // Without a corner radius no mask is needed, as Qt already clips child widgets to their
    // parent's rectangle. The mask is made of whole pixels, so its curve is stepped.
    if (m_layer->masksToBounds() && m_layer->cornerRadius() > 0.0) {
        QPainterPath rounded;
        rounded.addRoundedRect(bounds(), m_layer->cornerRadius(), m_layer->cornerRadius());
        m_widget->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    } else if (!m_widget->mask().isEmpty()) {
        m_widget->clearMask();
    }
}

namespace {

// Makes the parts of a new backing that will show transparent: only the
// dirty region's rectangles, not its whole bounding box (a table row and a
// label far apart dirty two small areas of a large box).
void clearRegion(QImage &backing, const QRegion &region, QPoint origin, qreal ratio)
{
    // With one rectangle the region fills its bounding box, which is the whole image, so a plain
    // fill does.
    if (region.rectCount() <= 1) {
        backing.fill(Qt::transparent);
        return;
    }
    const qsizetype pixelBytes = backing.depth() / 8;
    // The rectangles are in view units and are turned into image pixels. At ratio 2 with the
    // origin at (10, 0), a rectangle at (10, 4) of 5 by 3 clears 10 by 6 pixels at (0, 8).
    // Rounding outwards takes in partly covered pixels, and the intersection keeps memset() within
    // the image.
    for (const QRect &rect : region) {
        const QRect pixels
            = QRectF(QPointF(rect.topLeft() - origin) * ratio, QSizeF(rect.size()) * ratio)
                  .toAlignedRect()
                  .intersected(backing.rect());
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            std::memset(backing.scanLine(y) + pixels.left() * pixelBytes, 0,
                        std::size_t(pixels.width() * pixelBytes));
    }
}

// The memory of view backings, kept from one paint to the next: a new
// allocation of a window-sized image for every repaint costs page faults
// and leaves the heap holding its high-water mark in pieces. It is made
// room for the whole window at once: the first paint's views would
// otherwise grow it one after another, each growth fresh memory. Not in
// huge pages: on a virtual machine a huge page's first fault took from
// under a millisecond to over ten, and the first paint waited for it in a
// third of starts. A paint inside another's (a view drawn into an image
// while drawing) allocates its own.
class BackingMemory
{
public:
    BackingMemory() = default;
    BackingMemory(const BackingMemory &) = delete;
    BackingMemory &operator=(const BackingMemory &) = delete;
    ~BackingMemory()
    {
        // Just the object that borrowed the memory gives it back; a nested one that allocated its
        // own must not clear the flag for the outer paint.
        if (m_borrowed)
            t_inUse = false;
    }

    // An image of `pixels` over the kept memory, which grows to at least
    // `windowPixels` when it grows.
    QImage image(QSize pixels, QSize windowPixels)
    {
        constexpr auto format = QImage::Format_ARGB32_Premultiplied;
        if (t_inUse || pixels.isEmpty())
            return QImage(pixels, format);
        const auto bytesPerLine = qsizetype(pixels.width()) * 4;
        const auto needed = std::size_t(bytesPerLine) * std::size_t(pixels.height());
        // When the memory cannot grow, the image falls back to an allocation of its own, as it
        // does for a nested paint.
        if (needed > t_capacity && !grow(std::max(needed, bytesOf(windowPixels))))
            return QImage(pixels, format);
        t_inUse = m_borrowed = true;
        // QImage does not own this memory or clear it: the pixels still hold an earlier paint
        // until clearRegion() runs, and the image must not be used after this object is gone.
        return QImage(t_bytes.get(), pixels.width(), pixels.height(), bytesPerLine, format);
    }

private:
    struct Free
    {
        void operator()(uchar *bytes) const { std::free(bytes); }
    };

    static std::size_t bytesOf(QSize pixels)
    {
        return pixels.isEmpty() ? 0
                                : std::size_t(pixels.width()) * std::size_t(pixels.height()) * 4;
    }

    static bool grow(std::size_t bytes)
    {
        constexpr std::size_t unit = 4096;
        // Rounded up to whole units, since std::aligned_alloc() wants a multiple of the alignment:
        // 5000 bytes become 8192.
        const std::size_t capacity = (bytes + unit - 1) / unit * unit;
        t_bytes.reset(static_cast<uchar *>(std::aligned_alloc(unit, capacity)));
        // The old block and its content are gone by now. After a failure the capacity is 0, so the
        // next paint tries again.
        t_capacity = t_bytes ? capacity : 0;
        return t_bytes != nullptr;
    }

    // One block per thread, so painting on several threads needs no lock.
    static thread_local std::unique_ptr<uchar, Free> t_bytes;
    static thread_local std::size_t t_capacity;
    static thread_local bool t_inUse;
    bool m_borrowed = false;
};

thread_local std::unique_ptr<uchar, BackingMemory::Free> BackingMemory::t_bytes;
thread_local std::size_t BackingMemory::t_capacity = 0;
thread_local bool BackingMemory::t_inUse = false;

} // namespace

void View::paintContent(QPainter &painter, const QRectF &dirtyRect)
{
    paintContent(painter, QRegion(dirtyRect.toAlignedRect()));
}

void View::paintContent(QPainter &painter, const QRegion &dirtyRegion)
{
    // Cleared before drawing, so a setNeedsDisplay() from within draw() stays recorded.
    m_needsDisplay = false;
    const QRegion region = dirtyRegion.intersected(QRect(QPoint(0, 0), pixelRect(m_frame).size()));
    const QRect area = region.boundingRect();
    // Views that only hold others cover the window many levels deep; a
    // backing of their size each, cleared and composed, would cost more
    // than all the drawing above them.
    if (area.isEmpty() || (drawsNothing() && (!m_layer || m_layer->showsNothingForHost())))
        return;
    const double now = AnimationClock::currentMediaTime();
    const bool severalRects = region.rectCount() > 1;
    // A view that draws nothing shows only its layer, which blends over.
    if ((drawsNothing() || drawsOpaquelyInPlace() || drawsOnlyOverInPlace())
        && !(m_layer && (m_layer->mask() || m_layer->masksToBounds()))) {
        // A layer with a mask or with clipping acts on the finished picture of the view, so such
        // views go through the backing even if they could draw in place.
        paintInPlace(painter, region, now);
        return;
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;

    // The view draws into a backing store of its own, as a layer does.
    BackingMemory memory;
    const QWidget *window = m_widget ? m_widget->window() : nullptr;
    // The memory object is declared before the image and so outlives it; swapping the two would
    // give the block back while the image still uses it.
    QImage backing = memory.image(area.size() * ratio, window ? window->size() * ratio : QSize());
    backing.setDevicePixelRatio(ratio);
    clearRegion(backing, region, area.topLeft(), ratio);
    {
        // The braces end this painter before the image is painted on again or read.
        QPainter backingPainter(&backing);
        // Lets the view draw in its own coordinates: with the area at (30, 40), that point lands
        // on the image's (0, 0).
        backingPainter.translate(-area.topLeft());
        if (severalRects)
            backingPainter.setClipRegion(region);
        drawWithLayer(backingPainter, area, now);
    }
    if (m_layer && m_layer->mask()) {
        QImage maskImage(backing.size(), QImage::Format_ARGB32_Premultiplied);
        maskImage.setDevicePixelRatio(ratio);
        clearRegion(maskImage, region, area.topLeft(), ratio);
        {
            QPainter maskPainter(&maskImage);
            maskPainter.translate(-area.topLeft());
            if (severalRects)
                maskPainter.setClipRegion(region);
            m_layer->mask()->render(maskPainter, now);
        }
        QPainter combine(&backing);
        // DestinationIn keeps the backing's pixels in proportion to the mask's alpha: where the
        // mask is clear the view vanishes, and at half alpha half of it remains.
        combine.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        combine.drawImage(QPointF(0, 0), maskImage);
    }

    painter.save();
    // Outside the region the backing holds whatever the allocator left.
    if (severalRects)
        painter.setClipRegion(region, Qt::IntersectClip);
    if (m_layer && m_layer->masksToBounds()) {
        QPainterPath clip;
        clip.addRoundedRect(bounds(), m_layer->cornerRadius(), m_layer->cornerRadius());
        painter.setClipPath(clip, Qt::IntersectClip);
    }
    painter.drawImage(QPointF(area.topLeft()), backing);
    painter.restore();
}

void View::paintInPlace(QPainter &painter, const QRegion &region, double now)
{
    const QRect area = region.boundingRect();
    painter.save();
    // As a painter on a fresh backing would start.
    painter.setPen(QPen());
    painter.setBrush(Qt::NoBrush);
    painter.setFont(QFont());
    painter.setOpacity(1.0);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHints(QPainter::TextAntialiasing);
    // The caller's painter may already carry a clip, so the region narrows it instead of replacing
    // it.
    painter.setClipRegion(region, Qt::IntersectClip);
    drawWithLayer(painter, area, now);
    painter.restore();
}

void View::drawWithLayer(QPainter &painter, const QRect &area, double now)
{
    GraphicsContext context(painter);
    // The area is the bounding box of the dirty region. Where that has several rectangles, the
    // callers have set the tighter clip on the painter already.
    context.clipToRect(area);
    if (m_layer)
        m_layer->renderHostBackground(painter, now);
    // The order is the stacking: the layer's background lies under the view's own drawing and its
    // overlay on top.
    draw(QRectF(area));
    if (m_layer)
        m_layer->renderHostOverlay(painter, now);
}

// --- Events -------------------------------------------------------------------

std::shared_ptr<Responder> View::nextResponder() const
{
    // The controller comes before the superview, and the host window is asked for just when there
    // is neither.
    if (auto controller = viewController())
        return controller;
    if (auto superviewPtr = superview())
        return superviewPtr;
    if (auto win = m_hostWindow.lock())
        return win;
    return Responder::nextResponder();
}

void View::mouseDown(const MouseEvent &event)
{
    // Unhandled presses go up the chain; the window may start a drag.
    MouseEvent up = event;
    if (auto superviewPtr = superview()) {
        // A view that may not move the window ends the press here, so nothing above it hears of
        // it.
        if (!mouseDownCanMoveWindow())
            return;
        // The location moves into the superview's coordinates: (5, 2) in a view at (10, 10) goes
        // up as (15, 12).
        up.locationInView = event.locationInView + m_frame.topLeft();
        superviewPtr->mouseDown(up);
        return;
    }
    if (auto win = m_hostWindow.lock(); win && mouseDownCanMoveWindow())
        win->mouseDown(event);
}

std::shared_ptr<Menu> View::menuForEvent(const MouseEvent &)
{
    return m_menu;
}

void View::setToolTip(const std::string &toolTip)
{
    m_toolTip = toolTip;
    if (m_widget)
        m_widget->setToolTip(QString::fromStdString(toolTip));
}

std::shared_ptr<View> View::hitTest(QPointF pointInSuperview)
{
    if (m_hidden || !m_frame.contains(pointInSuperview))
        return nullptr;
    const QPointF local = pointInSuperview - m_frame.topLeft();
    // Searched from the end, because the last subview lies on top. The point has passed this
    // view's frame first, so a part of a subview that sticks out of it is not hit.
    for (auto it = m_subviews.rbegin(); it != m_subviews.rend(); ++it)
        if (auto hit = (*it)->hitTest(local))
            return hit;
    return sharedAs<View>();
}

void View::setViewController(const std::shared_ptr<ViewController> &controller)
{
    m_viewController = controller;
}

} // namespace pfui

namespace pfui {

// Links the view into the tree and leaves its widget under the parent it has. Unlike addSubview()
// it takes the view out of no former superview, calls no move callbacks and does not run
// propagateWindow(); the caller has to see to those where they matter.
void View::adoptSubviewWithoutWidget(const std::shared_ptr<View> &view)
{
    if (!view)
        return;
    m_subviews.push_back(view);
    view->m_superview = weakAs<View>();
    view->applyWidgetVisibility();
}

} // namespace pfui

namespace pfui {

// Undoes the link in the tree alone: the widget is not hidden or reparented and no callback runs.
// The back link is cleared just when it still points here, so a view that has already moved to
// another superview keeps its new one.
void View::forgetSubview(const std::shared_ptr<View> &view)
{
    m_subviews.erase(std::remove(m_subviews.begin(), m_subviews.end(), view), m_subviews.end());
    if (view && view->superview().get() == this)
        view->m_superview.reset();
}

} // namespace pfui
