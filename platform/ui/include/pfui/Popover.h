#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>
#include <pfui/RectEdge.h>

#include <QRectF>
#include <QSizeF>

#include <memory>
#include <vector>

namespace pfui {

class View;
class ViewController;
class Window;

// A small window beside a rectangle of a view that shows one controller's
// view. It opens on the preferred side of the rectangle (MaxY: below, as
// views are flipped) and on the opposite side when the screen has no room
// there; along the side it is centred on the rectangle and kept on screen.
//
// A transient popover is a Qt::Popup: a click outside it, Escape, or the
// application turning inactive closes it. An application-defined one
// stays until close(). A shown popover keeps itself alive, and with it its
// controller, until it closes; whoever opened it need not hold it.
//
// Main thread only.
class PFUI_EXPORT Popover : public Object
{
public:
    enum class Behavior { ApplicationDefined = 0, Transient = 1 };

    // Where a popover of that size goes beside the anchor (both in screen
    // coordinates) on a screen area, and on which side it ended up.
    struct Placement
    {
        QRectF frame;
        RectEdge edge;
    };
    static Placement place(QSizeF size, const QRectF &anchor, RectEdge preferredEdge,
                           const QRectF &screenArea);

    Popover() = default;
    ~Popover() override;

    Behavior behavior() const { return m_behavior; }
    void setBehavior(Behavior behavior) { m_behavior = behavior; }
    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    void setContentViewController(const std::shared_ptr<ViewController> &controller);
    // The size of the content; until set, the size of the controller's view.
    QSizeF contentSize() const;
    void setContentSize(QSizeF size) { m_contentSize = size; }

    // Opens beside the rectangle (in the view's coordinates) of a view that
    // is in a visible window. Does nothing when already shown, or without
    // a controller or such a view.
    void show(const QRectF &rect, const std::shared_ptr<View> &view, RectEdge preferredEdge);
    bool isShown() const;
    void close();

    // The popover's window while shown, and the side it opened on.
    std::shared_ptr<Window> window() const { return m_window; }
    RectEdge shownEdge() const { return m_shownEdge; }

    // The popovers shown now, oldest first.
    static std::vector<std::shared_ptr<Popover>> shownPopovers();

    // Lets interface-file segues of kind "popover" open their destination
    // in a transient popover at the segue's anchor view.
    static void registerSeguePresentation();

private:
    void windowWillClose();

    Behavior m_behavior = Behavior::ApplicationDefined;
    std::shared_ptr<ViewController> m_content;
    QSizeF m_contentSize;
    std::shared_ptr<Window> m_window;
    RectEdge m_shownEdge = RectEdge::MaxY;
};

} // namespace pfui
