#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Responder.h>

#include <QRectF>
#include <QSizeF>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace pfui {

class View;
class ViewController;
class WindowController;
class WindowWidget;

enum WindowStyleMask : unsigned {
    WindowStyleMaskBorderless = 0,
    WindowStyleMaskTitled = 1u << 0,
    WindowStyleMaskClosable = 1u << 1,
    WindowStyleMaskMiniaturizable = 1u << 2,
    WindowStyleMaskResizable = 1u << 3,
    WindowStyleMaskFullSizeContentView = 1u << 15,
};

// A top-level window on a QWidget, holding one content view that fills it.
//
// A titled window whose content reaches under a transparent title bar
// (FullSizeContentView with titlebarAppearsTransparent) cannot be had from
// every Linux window manager; the stand-in shows it as a frameless window
// that draws its own close, minimise and zoom buttons in the top-left corner
// of the content, lets the top 28 points drag the window, and resizes from
// its edges. A window movable by its background also drags from any press
// on a view that allows it (not on controls).
//
// Frames are in screen coordinates with the origin at the top-left (the
// platform counts from the bottom-left); a frame saved under an autosave
// name goes to the user defaults as "NSWindow Frame <name>".
class PFUI_EXPORT Window : public Responder
{
public:
    static constexpr double TitleAreaHeight = 28.0;

    explicit Window(const QRectF &contentRect = QRectF(100, 100, 480, 360),
                    unsigned styleMask = WindowStyleMaskTitled | WindowStyleMaskClosable
                        | WindowStyleMaskMiniaturizable | WindowStyleMaskResizable);
    explicit Window(const Coder &coder);
    ~Window() override;

    // The edit actions "cut:", "copy:", "paste:" and "selectAll:" of menu
    // items without a target end here when no view before the window took
    // them: they act on the text that has the keyboard focus in the window.
    static MethodTable &methodTable();
    MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<View> contentView() const { return m_contentView; }
    void setContentView(const std::shared_ptr<View> &view);
    std::shared_ptr<ViewController> contentViewController() const
    {
        return m_contentViewController;
    }
    void setContentViewController(const std::shared_ptr<ViewController> &controller);
    std::shared_ptr<WindowController> windowController() const { return m_windowController.lock(); }

    std::string title() const { return m_title; }
    void setTitle(const std::string &title);
    unsigned styleMask() const { return m_styleMask; }
    void setStyleMask(unsigned mask);
    bool titlebarAppearsTransparent() const { return m_transparentTitlebar; }
    void setTitlebarAppearsTransparent(bool flag);
    bool isMovableByWindowBackground() const { return m_movableByBackground; }
    void setMovableByWindowBackground(bool flag) { m_movableByBackground = flag; }
    bool isRestorable() const { return m_restorable; }
    void setRestorable(bool flag) { m_restorable = flag; }
    // Whether the window draws its own title area (the frameless stand-in).
    bool drawsOwnTitleArea() const;

    QRectF frame() const;
    void setFrame(const QRectF &frame);
    // The smallest size of the content; a menu bar adds its height.
    QSizeF minSize() const { return m_minSize; }
    void setMinSize(QSizeF size);
    void center();

    // Remembers the frame under the name from now on (and takes a frame
    // saved under it before). False when another window uses the name.
    bool setFrameAutosaveName(const std::string &name);
    const std::string &frameAutosaveName() const { return m_autosaveName; }
    void saveFrameUsingName(const std::string &name) const;
    bool setFrameUsingName(const std::string &name);
    static std::string frameDefaultsKey(const std::string &name);
    // "x y width height screenX screenY screenWidth screenHeight". A frame
    // read back is moved onto the screen it lies on most (else the primary
    // one) and made no larger than that screen's available area.
    std::string stringWithSavedFrame() const;
    bool setFrameFromString(const std::string &text);

    void makeKeyAndOrderFront();
    void orderOut();
    void close();
    bool isVisible() const;
    void miniaturize();
    void zoom();
    // Gives the view the keyboard focus, so that typing goes to it; false
    // when it is not in this window or takes no focus. No view: the window
    // itself keeps the focus.
    bool makeFirstResponder(const std::shared_ptr<Responder> &responder);
    // Starts moving the window with the pointer, as a title bar drag does.
    void performWindowDrag();

    // Called before the window closes.
    void setWillCloseHandler(std::function<void(Window &)> handler)
    {
        m_willClose = std::move(handler);
    }

    std::shared_ptr<Responder> nextResponder() const override;
    void mouseDown(const MouseEvent &event) override;

    QWidget *widget() const;
    // The application's main menu as a bar above the content, right of the
    // window buttons when the window draws its own; the window grows by the
    // bar's height unless its frame came from the defaults (saved with the
    // bar). Done by makeKeyAndOrderFront() when the application has a main
    // menu.
    void installMenuBar();
    QWidget *menuBarWidget() const { return m_menuBar; }

protected:
    void finishInit() override;

private:
    friend class WindowController;
    friend class WindowWidget;
    void setWindowController(const std::shared_ptr<WindowController> &controller);
    void applyStyle();
    void contentAreaResized();
    void frameDidChange();
    void widgetWillClose();
    QRectF contentAreaInWidget() const;
    QRect frameOnScreen(long long x, long long y, long long width, long long height) const;

    WindowWidget *m_widget = nullptr;
    QWidget *m_menuBar = nullptr;
    std::shared_ptr<View> m_contentView;
    std::shared_ptr<ViewController> m_contentViewController;
    std::weak_ptr<WindowController> m_windowController;
    std::string m_title;
    unsigned m_styleMask;
    bool m_transparentTitlebar = false;
    bool m_movableByBackground = false;
    bool m_restorable = true;
    QRectF m_initialContentRect;
    QSizeF m_minSize;
    std::string m_autosaveName;
    bool m_restoringFrame = false;
    bool m_frameRestored = false;
    std::function<void(Window &)> m_willClose;
};

} // namespace pfui
