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
    // Places the window buttons for a top row of the height (0: no row,
    // the buttons then float over the content) and answers where the rest
    // of the row may begin, right of the buttons.
    int layOutTitleRow(int rowHeight);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    Window *m_window;
    QWidget *m_buttons = nullptr;
    bool m_ownTitleArea = false;
};

} // namespace pfui
