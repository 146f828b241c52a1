/*
 * Runs a top-level window on a Qt widget that it creates and deletes. WindowWidget passes Qt's
 * resize, move and close events to Window; a resize lays out the title row, the menu bar and the
 * content view, and then saves the frame if the window has an autosave name. A titled window with
 * full-size content and a transparent title bar is made frameless, and the code here stands in for
 * the system's buttons, title strip and resize edges. The two objects know each other by plain
 * pointers, so the destructor makes the widget forget the window before anything else is taken
 * down. The content view is set in finishInit(), not in the constructor, because linking it hands
 * out a shared pointer to the window.
 */
#include "FontConfigurationWarmUp.h"
#include "MenuBarWidget.h"
#include "WindowWidget.h"

#include <pf/Strings.h>
#include <pf/UserDefaults.h>

#include <pfui/Application.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

namespace pfui {

namespace {
// Which window saves its frame under which name, so that two windows do not write the same entry.
// The pointers are plain ones: a window must take its name out before it goes.
std::map<std::string, const Window *> &autosaveNames()
{
    static std::map<std::string, const Window *> names;
    return names;
}

// The three window buttons of the frameless stand-in: close, minimise and
// zoom, plain grey discs with their sign.
class WindowButtons : public QWidget
{
public:
    static constexpr int Diameter = 12;
    static constexpr int Gap = 8;

    static constexpr int Inset = 10;

    explicit WindowButtons(QWidget *parent, Window *window) : QWidget(parent), m_window(window)
    {
        // Three discs and two gaps: 3 * 12 + 2 * 8 = 52 pixels wide.
        setFixedSize(3 * Diameter + 2 * Gap, Diameter);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void forgetWindow() { m_window = nullptr; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 3; ++i) {
            // The half-pixel offset keeps the one-pixel outline inside the cell: the second disc
            // runs from 20.5 to 31.5, and its outline covers 20 to 32.
            const QRectF disc(i * (Diameter + Gap) + 0.5, 0.5, Diameter - 1, Diameter - 1);
            painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
            painter.setBrush(QColor(225, 225, 225));
            painter.drawEllipse(disc);
            painter.setPen(QPen(QColor(70, 70, 70), 1.2));
            const QRectF sign = disc.adjusted(3.5, 3.5, -3.5, -3.5);
            // The first disc gets a cross. The other two share a horizontal line, which the third
            // turns into a plus with a vertical one.
            if (i == 0) {
                painter.drawLine(sign.topLeft(), sign.bottomRight());
                painter.drawLine(sign.topRight(), sign.bottomLeft());
            } else {
                painter.drawLine(QPointF(sign.left(), sign.center().y()),
                                 QPointF(sign.right(), sign.center().y()));
                if (i == 2)
                    painter.drawLine(QPointF(sign.center().x(), sign.top()),
                                     QPointF(sign.center().x(), sign.bottom()));
            }
        }
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (!m_window)
            return;
        // Each button takes the gap to its right with it: 0 to 19 closes, 20 to 39 minimises and
        // the rest zooms.
        const int index = static_cast<int>(event->position().x()) / (Diameter + Gap);
        if (index == 0)
            m_window->close();
        else if (index == 1)
            m_window->miniaturize();
        else
            m_window->zoom();
    }

private:
    Window *m_window;
};

constexpr int kResizeMargin = 5;

// In a window 400 wide, x from 0 to 4 is the left edge and 395 to 399 the right one. Near a corner
// two edges are set, which resizes both ways at once.
Qt::Edges edgesAt(const QWidget &window, QPoint position)
{
    Qt::Edges edges;
    if (position.x() < kResizeMargin)
        edges |= Qt::LeftEdge;
    if (position.x() >= window.width() - kResizeMargin)
        edges |= Qt::RightEdge;
    if (position.y() < kResizeMargin)
        edges |= Qt::TopEdge;
    if (position.y() >= window.height() - kResizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}
} // namespace

// --- Widget -------------------------------------------------------------------

WindowWidget::WindowWidget(Window *window) : m_window(window)
{
    // The Window deletes this widget in its destructor, so closing must leave it alive.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_buttons = new WindowButtons(this, window);
    m_buttons->move(WindowButtons::Inset, WindowButtons::Inset);
    m_buttons->hide();
}

// Places the buttons and returns the width they take up, where the menu bar may begin; 0 without a
// title area of our own. With a bar 24 high the buttons sit at y = (24 - 12) / 2 = 6 and cover x
// from 10 to 61, and the result is 61 + 1 + 10 = 72. The 1 is there because QRect's right() is the
// last pixel inside.
int WindowWidget::layOutTitleRow(int rowHeight)
{
    if (!m_ownTitleArea) {
        m_buttons->move(WindowButtons::Inset, WindowButtons::Inset);
        return 0;
    }
    // In a row of its own (the menu bar's) the buttons are centred in it;
    // otherwise they float over the content's title area.
    const int top
        = rowHeight > 0 ? (rowHeight - WindowButtons::Diameter) / 2 : WindowButtons::Inset;
    m_buttons->move(WindowButtons::Inset, std::max(0, top));
    return m_buttons->geometry().right() + 1 + WindowButtons::Inset;
}

void WindowWidget::mousePressEvent(QMouseEvent *event)
{
    // The strip beside the buttons is title bar: it drags the window.
    if (m_ownTitleArea && m_window && event->button() == Qt::LeftButton
        && event->position().y() < m_window->contentAreaInWidget().top()) {
        // The content begins below the menu bar, so this strip exists only with a bar. Without one
        // the content's top is 0, and Window::mouseDown() does the dragging.
        m_window->performWindowDrag();
        return;
    }
    QWidget::mousePressEvent(event);
}

void WindowWidget::forgetWindow()
{
    m_window = nullptr;
    // The buttons keep a window pointer of their own, which has to be cleared too.
    static_cast<WindowButtons *>(m_buttons)->forgetWindow();
}

void WindowWidget::setDrawsOwnTitleArea(bool flag)
{
    m_ownTitleArea = flag;
    m_buttons->setVisible(flag);
    if (flag) {
        m_buttons->raise();
        // Installed on the application, since a press on a child widget would not reach a filter
        // on this one. Qt moves a filter that is installed twice instead of adding it again, so
        // repeated style changes do no harm.
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool WindowWidget::eventFilter(QObject *watched, QEvent *event)
{
    // The frameless window resizes from its edges, whichever widget lies there.
    if (!m_ownTitleArea || event->type() != QEvent::MouseButtonPress)
        return false;
    auto *target = qobject_cast<QWidget *>(watched);
    // The filter sees the whole application's events, so presses in other windows are sorted out
    // here. The native handle, which does the resizing, exists only once the window has been
    // created on the platform.
    if (!target || target->window() != this || !windowHandle())
        return false;
    auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() != Qt::LeftButton)
        return false;
    // Goes through global coordinates, as the event's own position is relative to the widget that
    // was pressed.
    const Qt::Edges edges = edgesAt(*this, mapFromGlobal(press->globalPosition().toPoint()));
    if (!edges)
        return false;
    windowHandle()->startSystemResize(edges);
    // The press is used up: a control lying at the edge is not clicked as well.
    return true;
}

void WindowWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_window)
        m_window->contentAreaResized();
}

void WindowWidget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A move changes no layout, so only the saved frame is brought up to date.
    if (m_window)
        m_window->frameDidChange();
}

void WindowWidget::closeEvent(QCloseEvent *event)
{
    if (m_window)
        m_window->widgetWillClose();
    event->accept();
}

void WindowWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_window && m_window->contentView())
        m_window->contentView()->propagateWindow();
}

void WindowWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_window && m_window->contentView())
        m_window->contentView()->propagateWindow();
}

// --- Window -------------------------------------------------------------------

MethodTable &Window::methodTable()
{
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSWindow", &Responder::methodTable());
        // Line and text editors have these as slots of the same names.
        for (const char *selector : {"cut:", "copy:", "paste:", "selectAll:"}) {
            // Drops the colon: "cut:" becomes "cut", and further down "cut()" is the signature
            // looked up. The lambda holds its own copy, as it outlives the loop.
            const std::string slot(selector, std::char_traits<char>::length(selector) - 1);
            addInstanceMethod<Window>(
                *t, selector, [slot](Window &window, const MessageArguments &) {
                    QWidget *focus = QApplication::focusWidget();
                    // When the focus is in another window or nowhere, the widget that this window
                    // last had focused gets the command.
                    if (!focus || focus->window() != window.m_widget)
                        focus = window.m_widget->focusWidget();
                    const QByteArray signature = QByteArray::fromStdString(slot + "()");
                    // A focused widget without such a slot is passed over in silence.
                    if (focus && focus->metaObject()->indexOfSlot(signature.constData()) >= 0)
                        QMetaObject::invokeMethod(focus, slot.c_str());
                });
        }
        return t;
    }();
    return *table;
}

Window::Window(const QRectF &contentRect, unsigned styleMask)
    : m_styleMask(styleMask), m_initialContentRect(contentRect)
{
    // Qt allows no widget before there is an application object, so this comes first.
    Application::ensureQtApplication();
    // Its views are about to lay out their text.
    waitForFontConfigurationWarmUp();
    m_widget = new WindowWidget(this);
    m_widget->setGeometry(contentRect.toRect());
}

Window::Window(const Coder &coder) : Window(coder.frame().value_or(QRectF(100, 100, 480, 360)))
{ }

Window::~Window()
{
    auto &names = autosaveNames();
    // Takes out the entry only if it is this window's own.
    if (auto it = names.find(m_autosaveName); it != names.end() && it->second == this)
        names.erase(it);
    if (m_contentView)
        m_contentView->m_hostWindow.reset();
    // From here on, events that Qt sends during the teardown no longer call into the
    // half-destroyed window.
    m_widget->forgetWindow();
    // The content view may have other owners. Its widget is a child of m_widget and would be
    // deleted along with it, so it is detached first.
    if (m_contentView)
        m_contentView->detachWidget();
    delete m_widget;
}

void Window::finishInit()
{
    Responder::finishInit();
    setContentView(make<View>(QRectF(QPointF(0, 0), m_initialContentRect.size())));
    applyStyle();
}

QWidget *Window::widget() const
{
    return m_widget;
}

void Window::setContentView(const std::shared_ptr<View> &view)
{
    if (m_contentView == view)
        return;
    if (m_contentView) {
        // The old view is cut loose completely, host link and widget, before it passes on that it
        // has no window.
        m_contentView->m_hostWindow.reset();
        m_contentView->detachWidget();
        m_contentView->propagateWindow();
    }
    m_contentView = view;
    if (!view)
        return;
    // The view leaves its old superview before its widget gets the new parent.
    view->removeFromSuperview();
    view->widget()->setParent(m_widget);
    view->setAutoresizingMask(ViewWidthSizable | ViewHeightSizable);
    view->setFrame(contentAreaInWidget());
    // Qt hides a widget when its parent changes, so it has to be shown again, unless the view
    // itself is hidden.
    view->widget()->setVisible(!view->isHidden());
    // Keeps the menu bar and the window buttons above the content.
    view->widget()->lower();
    view->setHostWindow(sharedAs<Window>());
}

void Window::setContentViewController(const std::shared_ptr<ViewController> &controller)
{
    m_contentViewController = controller;
    // Setting no controller leaves the present content view in place.
    if (controller)
        setContentView(controller->view());
}

void Window::setWindowController(const std::shared_ptr<WindowController> &controller)
{
    m_windowController = controller;
}

void Window::setTitle(const std::string &title)
{
    m_title = title;
    // A window without a title of its own (a transparent title bar) still
    // needs a name in the task bar and the window switcher: the program's.
    m_widget->setWindowTitle(title.empty() ? QGuiApplication::applicationDisplayName()
                                           : QString::fromStdString(title));
}

void Window::setStyleMask(unsigned mask)
{
    m_styleMask = mask;
    applyStyle();
}

void Window::setTitlebarAppearsTransparent(bool flag)
{
    m_transparentTitlebar = flag;
    applyStyle();
}

bool Window::drawsOwnTitleArea() const
{
    return (m_styleMask & WindowStyleMaskTitled)
        && (m_styleMask & WindowStyleMaskFullSizeContentView) && m_transparentTitlebar;
}

void Window::applyStyle()
{
    // A window without a title is frameless as well, but it gets no buttons and no title strip.
    const bool frameless = drawsOwnTitleArea() || !(m_styleMask & WindowStyleMaskTitled);
    Qt::WindowFlags flags = Qt::Window;
    if (frameless)
        flags |= Qt::FramelessWindowHint;
    // Setting flags makes Qt hide the window, so it is done only when they differ, and a window
    // that was visible is shown again.
    if (m_widget->windowFlags() != flags) {
        const bool visible = m_widget->isVisible();
        m_widget->setWindowFlags(flags);
        if (visible)
            m_widget->show();
    }
    // The buttons, the dragging strip and the resize edges come together, and only for a closable
    // window.
    m_widget->setDrawsOwnTitleArea(drawsOwnTitleArea() && (m_styleMask & WindowStyleMaskClosable));
    contentAreaResized();
}

QRectF Window::frame() const
{
    return QRectF(m_widget->geometry());
}

void Window::setFrame(const QRectF &frame)
{
    m_widget->setGeometry(frame.toRect());
    // Qt holds back the resize event of a hidden widget until it is shown, so the content is laid
    // out here without waiting for it.
    contentAreaResized();
}

void Window::setMinSize(QSizeF size)
{
    m_minSize = size;
    // The menu bar is chrome of our own: the content keeps its minimum.
    const int barHeight = m_menuBar ? m_menuBar->height() : 0;
    // A minimum of 400 by 300 with a bar 24 high makes the widget's minimum 400 by 324.
    m_widget->setMinimumSize(size.toSize() + QSize(0, barHeight));
}

void Window::center()
{
    if (QScreen *screen = m_widget->screen() ? m_widget->screen() : QApplication::primaryScreen()) {
        QRect area = m_widget->geometry();
        // Centred in the available part of the screen, which leaves out task bars and docks.
        area.moveCenter(screen->availableGeometry().center());
        m_widget->setGeometry(area);
    }
}

QRectF Window::contentAreaInWidget() const
{
    const double barHeight = m_menuBar ? m_menuBar->height() : 0.0;
    // A widget 600 high with a bar of 24 leaves a content area of 576 starting at y = 24. The
    // height stops at 0 when the bar is taller than the widget.
    return QRectF(0, barHeight, m_widget->width(), std::max(0.0, m_widget->height() - barHeight));
}

void Window::installMenuBar()
{
    auto menu = Application::shared().mainMenu();
    // Called each time the window is brought to the front; a bar that is there already, or a
    // program without a main menu, ends it here.
    if (m_menuBar || !menu)
        return;
    m_menuBar = createMenuBarWidget(menu, m_widget);
    const int barHeight = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, m_widget->width(), barHeight);
    m_menuBar->show();
    // A frame restored from the defaults was saved with the bar: growing it
    // again would add the bar's height at every start.
    if (!m_frameRestored)
        m_widget->resize(m_widget->width(), m_widget->height() + barHeight);
    // The minimum is worked out again now that m_menuBar is set and its height counts.
    setMinSize(m_minSize);
    contentAreaResized();
}

void Window::contentAreaResized()
{
    if (m_menuBar) {
        const int barHeight = m_menuBar->height();
        // The bar starts to the right of the buttons, or at 0 when the system draws the title bar.
        const int left = m_widget->layOutTitleRow(barHeight);
        m_menuBar->setGeometry(left, 0, std::max(0, m_widget->width() - left), barHeight);
    } else {
        m_widget->layOutTitleRow(0);
    }
    if (m_contentView)
        m_contentView->setFrame(contentAreaInWidget());
    // Comes last and also saves the frame, so setFrame() and style changes are recorded like a
    // resize by the user.
    frameDidChange();
}

void Window::frameDidChange()
{
    // While a frame is being restored, the resize and move events it sets off must not write
    // half-applied values over the saved one.
    if (!m_autosaveName.empty() && !m_restoringFrame)
        saveFrameUsingName(m_autosaveName);
}

std::string Window::frameDefaultsKey(const std::string &name)
{
    return "NSWindow Frame " + name;
}

std::string Window::stringWithSavedFrame() const
{
    const QRect frame = m_widget->geometry();
    QRect screen;
    if (QScreen *s = m_widget->screen() ? m_widget->screen() : QApplication::primaryScreen())
        screen = s->geometry();
    // The frame's x, y, width and height, then the same four for its screen, such as "100 80 800
    // 600 0 0 1920 1080". Reading back uses the first four.
    return pf::str::format("%d %d %d %d %d %d %d %d", frame.x(), frame.y(), frame.width(),
                           frame.height(), screen.x(), screen.y(), screen.width(), screen.height());
}

// The screen a frame lies on most, else the primary one.
static QScreen *screenForFrame(const QRect &frame)
{
    // With two screens of 1920 side by side, a frame at x = 1800 and 400 wide has 120 pixels on
    // the first and 280 on the second, so the second is taken. On a tie the screen listed first
    // stays; no overlap leads to the primary one.
    QScreen *best = nullptr;
    long long bestArea = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(frame);
        const long long area = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best ? best : QGuiApplication::primaryScreen();
}

// A frame saved on another screen (a monitor since unplugged, a larger one)
// or damaged comes back on a screen there is, no larger than it: a window
// off every screen is lost to its user, and one of 20,000 pixels square
// takes gigabytes to draw.
QRect Window::frameOnScreen(long long x, long long y, long long width, long long height) const
{
    // Small enough that adding a position and a size still fits the int arithmetic of QRect.
    constexpr long long Limit = 1LL << 24;
    const auto bounded = [](long long value, long long low, long long high) {
        // std::clamp needs low <= high. When a window is larger than the screen the range turns
        // round; raising high to low then lets low win, which puts the window at the screen's left
        // or top edge.
        return std::clamp(value, low, std::max(low, high));
    };
    width = bounded(width, 1, Limit);
    height = bounded(height, 1, Limit);
    x = bounded(x, -Limit, Limit);
    y = bounded(y, -Limit, Limit);
    QScreen *screen = screenForFrame(QRect(int(x), int(y), int(width), int(height)));
    if (!screen)
        return QRect(int(x), int(y), int(width), int(height));
    const QRect area = screen->availableGeometry();
    const QSize least = m_widget->minimumSize();
    // Cut to the screen first and raised to the minimum size after that, so the minimum wins on a
    // small screen.
    width = std::max<long long>(std::min<long long>(width, area.width()), least.width());
    height = std::max<long long>(std::min<long long>(height, area.height()), least.height());
    // Uses the width just settled: on an area from 0 to 1920, a window 800 wide saved at x = 3000
    // comes back at 0 + 1920 - 800 = 1120.
    x = bounded(x, area.left(), (long long)area.left() + area.width() - width);
    y = bounded(y, area.top(), (long long)area.top() + area.height() - height);
    return QRect(int(x), int(y), int(width), int(height));
}

bool Window::setFrameFromString(const std::string &text)
{
    const auto fields = pf::str::splitFields(text);
    // Four fields are enough; the screen's numbers may be absent.
    if (fields.size() < 4)
        return false;
    const int width = pf::str::intValue(fields[2]);
    const int height = pf::str::intValue(fields[3]);
    // A frame without a positive size is refused before anything is changed.
    if (width <= 0 || height <= 0)
        return false;
    m_restoringFrame = true;
    setFrame(QRectF(
        frameOnScreen(pf::str::intValue(fields[0]), pf::str::intValue(fields[1]), width, height)));
    m_restoringFrame = false;
    // Tells installMenuBar() that the height includes the bar already.
    m_frameRestored = true;
    return true;
}

void Window::saveFrameUsingName(const std::string &name) const
{
    if (name.empty())
        return;
    pf::UserDefaults::standardUserDefaults().setObject(frameDefaultsKey(name),
                                                       stringWithSavedFrame());
}

bool Window::setFrameUsingName(const std::string &name)
{
    if (name.empty())
        return false;
    auto saved = pf::UserDefaults::standardUserDefaults().stringForKey(frameDefaultsKey(name));
    return saved && setFrameFromString(*saved);
}

bool Window::setFrameAutosaveName(const std::string &name)
{
    auto &names = autosaveNames();
    if (!name.empty()) {
        // A name held by another window is refused, and this window keeps the name it had.
        if (auto it = names.find(name); it != names.end() && it->second != this)
            return false;
    }
    if (auto it = names.find(m_autosaveName); it != names.end() && it->second == this)
        names.erase(it);
    m_autosaveName = name;
    // An empty name turns the saving off; the old name has been given back by now.
    if (name.empty())
        return true;
    names[name] = this;
    // Takes over the frame saved under this name. If there is none that can be used, the present
    // frame becomes the first entry.
    if (!setFrameUsingName(name))
        saveFrameUsingName(name);
    return true;
}

void Window::makeKeyAndOrderFront()
{
    if (m_contentView)
        m_contentView->layoutSubtreeIfNeeded();
    Application::shared().windowDidOpen(sharedAs<Window>());
    // The bar goes in before show(), so the window does not grow before the user's eyes.
    installMenuBar();
    m_widget->show();
    // The offscreen platform of test runs has no window stacking.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        m_widget->raise();
        m_widget->activateWindow();
    }
}

void Window::orderOut()
{
    m_widget->hide();
}

void Window::close()
{
    m_widget->close();
}

void Window::widgetWillClose()
{
    // The handler may let go of the last owner of the window.
    auto self = sharedAs<Window>();
    if (m_willClose)
        m_willClose(*this);
    // Comes after the handler, so a frame that the handler changed is the one saved.
    frameDidChange();
    Application::shared().windowWillClose(*this);
    m_widget->hide();
    Application::shared().windowDidClose(*this);
}

bool Window::isVisible() const
{
    return m_widget->isVisible();
}

void Window::miniaturize()
{
    m_widget->showMinimized();
}

void Window::zoom()
{
    if (m_widget->isMaximized())
        m_widget->showNormal();
    else
        m_widget->showMaximized();
}

bool Window::makeFirstResponder(const std::shared_ptr<Responder> &responder)
{
    if (!responder) {
        // No responder means that the window's widget takes the focus, away from whichever control
        // had it.
        m_widget->setFocus(Qt::OtherFocusReason);
        return true;
    }
    auto view = std::dynamic_pointer_cast<View>(responder);
    QWidget *target = view ? view->widget() : nullptr;
    // Responders that are not views, such as controllers, and views in other windows are refused.
    if (!target || target->window() != m_widget)
        return false;
    // A widget may hand its focus to another one, so the policy check and setFocus() go to the
    // widget that really takes it.
    if (QWidget *proxy = target->focusProxy())
        target = proxy;
    if (target->focusPolicy() == Qt::NoFocus)
        return false;
    target->setFocus(Qt::OtherFocusReason);
    return true;
}

void Window::performWindowDrag()
{
    // Before the window exists on the platform there is no handle, and nothing to drag.
    if (QWindow *handle = m_widget->windowHandle())
        handle->startSystemMove();
}

void Window::mouseDown(const MouseEvent &event)
{
    // The content reaches up under the transparent title bar, so a press near its top counts as
    // one on the title.
    const bool inTitleArea = drawsOwnTitleArea() && event.locationInWindow.y() < TitleAreaHeight;
    if (m_movableByBackground || inTitleArea)
        performWindowDrag();
}

std::shared_ptr<Responder> Window::nextResponder() const
{
    // The chain goes on to the window controller while it is alive, otherwise straight to the
    // application.
    if (auto controller = m_windowController.lock())
        return controller;
    return Application::shared().sharedAs<Responder>();
}

} // namespace pfui
