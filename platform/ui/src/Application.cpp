#include <pfui/Application.h>
#include <pfui/ClassRegistry.h>
#include <pfui/View.h>
#include <pfui/Window.h>

#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace pfui {

void Application::ensureQtApplication()
{
    if (QCoreApplication::instance())
        return;
    // Without a display (a test run, a build machine) draw offscreen.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")
        && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "corvane";
    static char *argv[] = {name, nullptr};
    // Lives for the rest of the process: views may outlive any scope.
    new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
}

namespace {

// Code that looks the application up by class name finds it.
const bool s_registered = [] {
    registerSharedInstance("NSApplication",
                           []() { return Application::shared().sharedAs<Object>(); });
    return true;
}();

} // namespace

Application &Application::shared()
{
    static std::shared_ptr<Application> *instance = [] {
        ensureQtApplication();
        return new std::shared_ptr<Application>(make<Application>());
    }();
    return **instance;
}

int Application::run()
{
    ensureQtApplication();
    return QApplication::exec();
}

void Application::terminate()
{
    QCoreApplication::quit();
}

std::vector<std::shared_ptr<Window>> Application::windows() const
{
    std::vector<std::shared_ptr<Window>> result;
    for (const auto &weak : m_windows)
        if (auto window = weak.lock())
            result.push_back(window);
    return result;
}

std::shared_ptr<Window> Application::keyWindow() const
{
    QWidget *active = QApplication::activeWindow();
    std::shared_ptr<Window> fallback;
    for (const auto &window : windows()) {
        if (window->widget() == active)
            return window;
        if (!fallback && window->isVisible())
            fallback = window;
    }
    return fallback;
}

bool Application::sendAction(const std::string &action, const std::shared_ptr<Responder> &target,
                             const std::shared_ptr<Object> &sender)
{
    if (target)
        return target->tryToPerform(action, sender);
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (View *view = View::fromWidget(w)) {
            if (auto responder = view->sharedAs<Responder>())
                return responder->tryToPerform(action, sender);
        }
    }
    if (auto window = keyWindow())
        return window->tryToPerform(action, sender);
    return tryToPerform(action, sender);
}

void Application::windowDidOpen(const std::shared_ptr<Window> &window)
{
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                   [&](const auto &weak) {
                                       auto w = weak.lock();
                                       return !w || w == window;
                                   }),
                    m_windows.end());
    m_windows.push_back(window);
}

void Application::windowDidClose(const Window &window)
{
    m_windows.erase(std::remove_if(m_windows.begin(), m_windows.end(),
                                   [&](const auto &weak) {
                                       auto w = weak.lock();
                                       return !w || w.get() == &window;
                                   }),
                    m_windows.end());
    const bool anyVisible = std::any_of(m_windows.begin(), m_windows.end(), [](const auto &weak) {
        auto w = weak.lock();
        return w && w->isVisible();
    });
    if (m_quitAfterLastWindow && !anyVisible)
        terminate();
}

} // namespace pfui
