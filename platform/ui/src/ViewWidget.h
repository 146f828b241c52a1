#pragma once

#include <QObject>
#include <QWidget>

namespace pfui {

class View;

// The widget of a view that the kit draws itself: it paints the view's
// content and hands mouse events and context menus to the view.
class ViewWidget : public QWidget
{
public:
    explicit ViewWidget(View *view);
    void forgetView() { m_view = nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    View *m_view;
};

// Watches every view's widget (also Qt controls) for what the view must
// follow: resizes made by Qt (window, scroll area) and context menus.
class ViewWidgetHooks : public QObject
{
public:
    explicit ViewWidgetHooks(View *view);
    void forgetView() { m_view = nullptr; }
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    View *m_view;
};

// Shows the view's context menu for a press at the widget position; true
// when there was one.
bool showContextMenu(View &view, QPoint widgetPosition);

} // namespace pfui
