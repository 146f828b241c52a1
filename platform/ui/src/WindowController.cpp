/*
 * Pairs a window with the object that controls it and creates the window late, on the first call
 * of window(). showWindow() and setContentViewController() go through window() and so load it,
 * while close() and contentViewController() look at m_window alone and leave an unloaded window
 * unloaded.
 */
#include <pfui/Application.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <utility>

namespace pfui {

WindowController::WindowController(const std::shared_ptr<Window> &window) : m_window(window)
{ }

WindowController::WindowController(const Coder &)
{ }

WindowController::~WindowController() = default;

void WindowController::finishInit()
{
    Responder::finishInit();
    // Not done in the constructor: sharedAs() needs a shared pointer that already owns this
    // object.
    if (m_window)
        m_window->setWindowController(sharedAs<WindowController>());
}

std::shared_ptr<Window> WindowController::window()
{
    // While m_loading is set, a call from windowWillLoad() or loadWindow() gets what is there,
    // perhaps null, instead of starting the load again.
    if (m_window || m_loading)
        return m_window;
    m_loading = true;
    windowWillLoad();
    loadWindow();
    m_loading = false;
    // With nothing loaded windowDidLoad() is not called, and the next call of window() tries
    // again.
    if (!m_window)
        return nullptr;
    m_window->setWindowController(sharedAs<WindowController>());
    if (!m_autosaveName.empty())
        m_window->setFrameAutosaveName(m_autosaveName);
    windowDidLoad();
    return m_window;
}

void WindowController::setWindow(const std::shared_ptr<Window> &window)
{
    m_window = window;
    if (m_window) {
        m_window->setWindowController(sharedAs<WindowController>());
        if (!m_autosaveName.empty())
            m_window->setFrameAutosaveName(m_autosaveName);
    }
}

void WindowController::loadWindow()
{
    // The exchange leaves m_fileWindow null, so the window is handed over once.
    if (m_fileWindow)
        m_window = std::exchange(m_fileWindow, nullptr);
}
void WindowController::windowWillLoad()
{ }
void WindowController::windowDidLoad()
{ }

void WindowController::setWindowFrameAutosaveName(const std::string &name)
{
    // Kept even without a window; window() and setWindow() pass it on later.
    m_autosaveName = name;
    if (m_window)
        m_window->setFrameAutosaveName(name);
}

std::shared_ptr<ViewController> WindowController::contentViewController() const
{
    return m_window ? m_window->contentViewController() : nullptr;
}

void WindowController::setContentViewController(const std::shared_ptr<ViewController> &controller)
{
    if (auto w = window())
        w->setContentViewController(controller);
}

void WindowController::showWindow()
{
    if (auto w = window())
        w->makeKeyAndOrderFront();
}

void WindowController::close()
{
    if (m_window)
        m_window->close();
}

std::shared_ptr<Responder> WindowController::nextResponder() const
{
    return Application::shared().sharedAs<Responder>();
}

} // namespace pfui
