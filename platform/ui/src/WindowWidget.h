#pragma once

#include <QWidget>

namespace pfui {

class Window;

// The top-level widget of a window. In the frameless stand-in for a
// transparent title bar it also draws the window buttons and lets the
// edges resize the window.
class WindowWidget : public QWidget
{
public:
    explicit WindowWidget(Window *window);
    // The window is going: no more calls into it, from here or the buttons.
    void forgetWindow();
    void setDrawsOwnTitleArea(bool flag);
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Window *m_window;
    QWidget *m_buttons = nullptr;
    bool m_ownTitleArea = false;
};

} // namespace pfui
