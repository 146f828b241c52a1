/*
 * Carries Qt's events over to the view tree. ViewWidget turns paint, mouse and wheel events into
 * calls on its view, while ViewWidgetHooks filters the events of a view's widget, Qt control or
 * not, for resizes and context menus. Both hold a plain pointer that forgetView() clears, after
 * which events are dropped or left to Qt. Context menus from either side end in showContextMenu().
 */
#include "ViewWidget.h"

#include <pfui/Menu.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

namespace pfui {

namespace {
MouseEvent makeEvent(const View &view, const QMouseEvent &event, int clickCount)
{
    MouseEvent mouse;
    mouse.locationInView = event.position();
    mouse.locationInWindow = view.convertPointToView(event.position(), nullptr);
    // Qt names no button for a mouse move, so a drag arrives as Other even while the left button
    // is held.
    mouse.button = event.button() == Qt::RightButton ? MouseEvent::Button::Right
        : event.button() == Qt::LeftButton           ? MouseEvent::Button::Left
                                                     : MouseEvent::Button::Other;
    mouse.clickCount = clickCount;
    const auto modifiers = event.modifiers();
    if (modifiers & Qt::ShiftModifier)
        mouse.modifiers |= MouseEvent::Shift;
    if (modifiers & Qt::ControlModifier)
        mouse.modifiers |= MouseEvent::Control;
    if (modifiers & Qt::AltModifier)
        mouse.modifiers |= MouseEvent::Option;
    if (modifiers & Qt::MetaModifier)
        mouse.modifiers |= MouseEvent::Command;
    return mouse;
}
} // namespace

ViewWidget::ViewWidget(View *view) : m_view(view)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ViewWidget::paintEvent(QPaintEvent *event)
{
    if (!m_view)
        return;
    QPainter painter(this);
    m_view->paintContent(painter, event->region());
    // Lets controllers start building their waiting views, now that something is on the screen.
    // Calls after the first return at once.
    ViewController::noteFirstPaint();
}

void ViewWidget::mousePressEvent(QMouseEvent *event)
{
    if (!m_view)
        return;
    const MouseEvent mouse = makeEvent(*m_view, *event, 1);
    if (event->button() == Qt::RightButton)
        m_view->rightMouseDown(mouse);
    else
        m_view->mouseDown(mouse);
}

void ViewWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_view)
        m_view->mouseDragged(makeEvent(*m_view, *event, 1));
}

void ViewWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_view)
        m_view->mouseUp(makeEvent(*m_view, *event, 1));
}

void ViewWidget::contextMenuEvent(QContextMenuEvent *event)
{
    // An ignored event goes on to the parent widget, so an enclosing view can offer its menu
    // instead.
    if (m_view && showContextMenu(*m_view, event->pos()))
        event->accept();
    else
        event->ignore();
}

void ViewWidget::wheelEvent(QWheelEvent *event)
{
    if (!m_view)
        return;
    MouseEvent wheel;
    wheel.locationInView = event->position();
    wheel.locationInWindow = m_view->convertPointToView(event->position(), nullptr);
    wheel.button = MouseEvent::Button::Other;
    // Qt counts eighths of a degree, 120 to a notch; a notch scrolls ten
    // points, as the platform's line scroll does.
    const QPoint pixels = event->pixelDelta();
    // Half a notch, an angle of 60, gives 5 points. A device that reports pixels has them passed
    // on unchanged, and the angle is not read.
    wheel.scrollingDelta = pixels.isNull() ? QPointF(event->angleDelta()) / 12.0 : QPointF(pixels);
    m_view->scrollWheel(wheel);
    // Accepted so that Qt does not offer the same scroll to the parent widget as well.
    event->accept();
}

bool showContextMenu(View &view, QPoint widgetPosition)
{
    MouseEvent mouse;
    mouse.locationInView = QPointF(widgetPosition);
    mouse.locationInWindow = view.convertPointToView(mouse.locationInView, nullptr);
    mouse.button = MouseEvent::Button::Right;
    auto menu = view.menuForEvent(mouse);
    // No menu means false, and the caller then lets the event travel on.
    if (!menu)
        return false;
    menu->popUpContextMenu(view, mouse.locationInView);
    return true;
}

ViewWidgetHooks::ViewWidgetHooks(View *view) : m_view(view)
{ }

bool ViewWidgetHooks::eventFilter(QObject *watched, QEvent *event)
{
    // The filter acts for the view's current widget only; false lets the event go on to its
    // receiver.
    if (!m_view || watched != m_view->widget())
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        m_view->widgetWasResized(QSizeF(static_cast<QResizeEvent *>(event)->size()));
        break;
    case QEvent::ContextMenu:
        // Qt controls have menus of their own; a view's menu goes first.
        if (!dynamic_cast<ViewWidget *>(m_view->widget())) {
            // A ViewWidget is left out because its own contextMenuEvent() asks the view already.
            // For other widgets, returning true stops the event, so the control's menu does not
            // open on top of the view's.
            auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            if (showContextMenu(*m_view, menuEvent->pos()))
                return true;
        }
        break;
    default:
        break;
    }
    return false;
}

} // namespace pfui
