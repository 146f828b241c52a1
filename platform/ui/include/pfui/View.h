#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Responder.h>

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <memory>
#include <vector>

class QObject;
class QPainter;

namespace pfui {

class GraphicsContext;
class Layer;
class LayoutConstraint;
class Menu;
class ViewController;
class Window;

// Which parts of a view's frame follow a resize of its superview; the
// platform's values. "Min Y" is the top edge in flipped coordinates.
enum AutoresizingMask : unsigned {
    ViewNotSizable = 0,
    ViewMinXMargin = 1,
    ViewWidthSizable = 2,
    ViewMaxXMargin = 4,
    ViewMinYMargin = 8,
    ViewHeightSizable = 16,
    ViewMaxYMargin = 32,
};

// A rectangle of the window-system stand-in: a node of the view tree with a
// frame in its superview's coordinates (points, origin top-left, y growing
// downward), backed by one QWidget. Views are shared objects: a superview
// holds its subviews, a subview knows its superview weakly.
//
// Layout and display are requested with flags: setNeedsLayout(true) and
// setNeedsDisplay(true) only mark; all requests of one turn of the event loop
// coalesce into one layout pass (top-down, layout() of every marked view)
// followed by one repaint. A frame change resizes the subviews by their
// autoresizing masks at once (resizeSubviewsWithOldSize), as the platform
// does. Each view paints into its own transparent backing store before it
// is composed over its superview, so clear blending erases only the view's
// own pixels, and its root layer (layer()) adds background, corner radius,
// opacity, mask and sublayers to what draw() paints.
class PFUI_EXPORT View : public Responder
{
public:
    // The platform's marker for a dimension without an intrinsic size.
    static constexpr double NoIntrinsicMetric = -1.0;

    explicit View(const QRectF &frame = QRectF());
    explicit View(const Coder &coder);
    ~View() override;

    // --- Geometry ---------------------------------------------------------
    QRectF frame() const { return m_frame; }
    // Stores the frame and moves the widget; a size change resizes the
    // subviews (resizeSubviewsWithOldSize) before it returns.
    virtual void setFrame(const QRectF &frame);
    void setFrameOrigin(QPointF origin);
    void setFrameSize(QSizeF size);
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_frame.size()); }
    // Always true: the origin is the top-left corner, y grows downward.
    virtual bool isFlipped() const { return true; }

    QPointF convertPointToView(QPointF point, const View *view) const;
    QPointF convertPointFromView(QPointF point, const View *view) const;
    QRectF convertRectToView(const QRectF &rect, const View *view) const;

    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool flag) { m_autoresizesSubviews = flag; }
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    virtual void resizeSubviewsWithOldSize(QSizeF oldSize);
    virtual void resizeWithOldSuperviewSize(QSizeF oldSize);

    // --- Tree -------------------------------------------------------------
    std::shared_ptr<View> superview() const { return m_superview.lock(); }
    const std::vector<std::shared_ptr<View>> &subviews() const { return m_subviews; }
    // Adds on top of the other subviews, taking the view from its former
    // superview; a view already here moves to the top.
    void addSubview(const std::shared_ptr<View> &view);
    enum class Ordering { Below = -1, Above = 1 };
    void addSubview(const std::shared_ptr<View> &view, Ordering place,
                    const std::shared_ptr<View> &relativeTo);
    void removeFromSuperview();
    bool isDescendantOf(const View &view) const;
    // This view or a descendant with the tag, depth first.
    std::shared_ptr<View> viewWithTag(long tag);
    std::shared_ptr<Window> window() const;
    virtual void viewWillMoveToSuperview(View *newSuperview);
    virtual void viewDidMoveToSuperview();
    virtual void viewDidMoveToWindow();

    // -1 for a plain view, 0 for a control, until set.
    long tag() const { return m_tag; }
    void setTag(long tag) { m_tag = tag; }

    // --- Layout -----------------------------------------------------------
    bool needsLayout() const { return m_needsLayout; }
    void setNeedsLayout(bool flag);
    // Runs the pending layout of this view and its subtree now.
    void layoutSubtreeIfNeeded();
    // The layout pass: solves the constraints this view holds for its
    // subviews. Overrides call the base.
    virtual void layout();
    virtual QSizeF intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();

    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool flag);
    void addConstraint(const std::shared_ptr<LayoutConstraint> &constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>> &constraints);
    void removeConstraint(const std::shared_ptr<LayoutConstraint> &constraint);
    const std::vector<std::shared_ptr<LayoutConstraint>> &constraints() const
    {
        return m_constraints;
    }

    // --- Display ----------------------------------------------------------
    bool needsDisplay() const { return m_needsDisplay; }
    void setNeedsDisplay(bool flag);
    void setNeedsDisplayInRect(const QRectF &rect);
    // Paints the view's own content into the dirty rectangle (points, view
    // coordinates) through the current graphics context. The base draws
    // nothing.
    virtual void draw(const QRectF &dirtyRect);
    // True when draw() is known to draw nothing, so that a repaint passes
    // the view by unless its layer shows something. An override answers
    // for its own class only (compare typeid): a subclass may draw.
    virtual bool drawsNothing() const;
    // True when what draw() leaves is opaque in every pixel it is asked
    // for, whatever was there before (an opaque fill first, then drawing
    // over it), so that the view can draw straight onto the window instead
    // of into a backing of its own (cleared, then composed onto the
    // window): both give the same pixels. A layer that masks or clips to
    // its bounds still takes the backing. As drawsNothing(), for its own
    // class only.
    virtual bool drawsOpaquelyInPlace() const { return false; }
    // True when draw() only lays paint over what is there, in the normal
    // blend mode, never clearing or reading back what it drew, so that
    // drawing straight onto the window gives the pixels of a backing of its
    // own composed over the window, up to rounding. As drawsNothing(), for
    // its own class only. A view that draws nothing draws in place too: its
    // layer only blends over.
    virtual bool drawsOnlyOverInPlace() const { return false; }
    virtual bool isOpaque() const { return false; }
    // Whether the platform clips the view's drawing to its bounds. Drawing
    // outside the bounds is not possible on the stand-in: a QWidget never
    // paints outside its rectangle, so a view answering false is clipped too.
    virtual bool wantsDefaultClipping() const { return true; }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // Hidden itself or below a hidden view.
    bool isHiddenOrHasHiddenAncestor() const;

    bool wantsLayer() const { return m_wantsLayer; }
    void setWantsLayer(bool flag);
    // The view's root layer, made on first use (every view of the stand-in
    // can have one; setWantsLayer only records the request).
    std::shared_ptr<Layer> layer();
    std::shared_ptr<Layer> existingLayer() const { return m_layer; }
    void setLayer(const std::shared_ptr<Layer> &layer);

    // --- Events -----------------------------------------------------------
    std::shared_ptr<Responder> nextResponder() const override;
    void mouseDown(const MouseEvent &event) override;
    // Whether a press here may drag the window when it moves by its
    // background; controls answer false.
    virtual bool mouseDownCanMoveWindow() const { return true; }
    std::shared_ptr<Menu> menu() const { return m_menu; }
    void setMenu(const std::shared_ptr<Menu> &menu) { m_menu = menu; }
    // The menu to show for a right click; the base answers menu().
    virtual std::shared_ptr<Menu> menuForEvent(const MouseEvent &event);
    std::string toolTip() const { return m_toolTip; }
    void setToolTip(const std::string &toolTip);

    // The deepest visible view under the point (superview coordinates).
    std::shared_ptr<View> hitTest(QPointF pointInSuperview);

    // Design-time preview hook: fills the view with sample content; nothing
    // at run time calls it. The base does nothing.
    virtual void prepareForInterfaceBuilder() { }

    // --- Controllers ------------------------------------------------------
    std::shared_ptr<ViewController> viewController() const { return m_viewController.lock(); }

    // --- Qt ---------------------------------------------------------------
    QWidget *widget() const { return m_widget; }
    // The view whose widget this is, or nullptr.
    static View *fromWidget(const QWidget *widget);
    // Paints the view's content (background layer, draw(), sublayers) for
    // the dirty rectangle or region onto the painter in view coordinates.
    void paintContent(QPainter &painter, const QRectF &dirtyRect);
    void paintContent(QPainter &painter, const QRegion &dirtyRegion);

protected:
    // For views whose widget is a Qt control; the view owns it.
    View(QWidget *widget, const QRectF &frame);
    View(QWidget *widget, const Coder &coder);
    void finishInit() override;
    // Sent after the frame's size changed and subviews were resized.
    virtual void frameSizeDidChange(QSizeF oldSize);
    // For views on a widget that Qt owns (a scroll area's viewport).
    void setOwnsWidget(bool flag) { m_ownsWidget = flag; }
    // Whether Qt positions this view's subviews' widgets (scrolling): the
    // view then only sizes them.
    void setManagesChildPositions(bool flag) { m_managesChildPositions = flag; }
    // Enters a subview into the tree whose widget Qt has placed already, and
    // takes one out again without touching its widget.
    void adoptSubviewWithoutWidget(const std::shared_ptr<View> &view);
    void forgetSubview(const std::shared_ptr<View> &view);

private:
    // paintContent() for a view that draws in place (drawsNothing(),
    // drawsOpaquelyInPlace(), drawsOnlyOverInPlace()).
    void paintInPlace(QPainter &painter, const QRegion &region, double now);
    // The layer's background, draw() and the layer's overlay for the area.
    void drawWithLayer(QPainter &painter, const QRect &area, double now);
    friend class ViewController;
    friend class Window;
    friend class Layer;
    friend class ViewWidgetHooks;
    friend class ScrollView;
    friend class WindowWidget;

    void adoptWidget(QWidget *widget);
    void applyWidgetGeometry();
    void applyWidgetVisibility();
    void attachWidget(View &superview);
    void detachWidget();
    void detachDescendantWidgets();
    void propagateWindow();
    void widgetWasResized(QSizeF size);
    void rootLayerDidChange();
    void setViewController(const std::shared_ptr<ViewController> &controller);
    void setHostWindow(const std::shared_ptr<Window> &window);

    QRectF m_frame;
    std::weak_ptr<View> m_superview;
    std::vector<std::shared_ptr<View>> m_subviews;
    // Guarded: Qt deletes widgets it owns (a scroll area's viewport).
    QPointer<QWidget> m_widget;
    QObject *m_hooks = nullptr;
    bool m_hidden = false;
    bool m_needsLayout = false;
    bool m_needsDisplay = false;
    bool m_wantsLayer = false;
    bool m_autoresizesSubviews = true;
    bool m_translatesMask = true;
    bool m_applyingGeometry = false;
    bool m_ownsWidget = true;
    bool m_managesChildPositions = false;
    unsigned m_autoresizingMask = ViewNotSizable;
    long m_tag = -1;
    std::vector<std::shared_ptr<LayoutConstraint>> m_constraints;
    std::shared_ptr<Layer> m_layer;
    std::shared_ptr<Menu> m_menu;
    std::string m_toolTip;
    std::weak_ptr<ViewController> m_viewController;
    std::weak_ptr<Window> m_hostWindow;
};

} // namespace pfui
