#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Responder.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pfui {

class Window;

// The program's application object: creates the Qt application on first
// use (offscreen when there is no display), runs the main event loop, knows
// the open windows and sends action messages.
class PFUI_EXPORT Application : public Responder
{
public:
    static Application &shared();
    // Makes sure a Qt application object exists (views need one).
    static void ensureQtApplication();
    // A new widget, after making sure the Qt application exists.
    template<typename Widget, typename... Args>
    static Widget *newWidget(Args &&...args)
    {
        ensureQtApplication();
        return new Widget(std::forward<Args>(args)...);
    }

    int run();
    void terminate();

    std::vector<std::shared_ptr<Window>> windows() const;
    std::shared_ptr<Window> keyWindow() const;
    std::shared_ptr<Window> mainWindow() const { return keyWindow(); }

    // Sends an action message: to the target, or up the responder chain
    // from the focused view (then the key window, its controller, this
    // application and its delegate). False when nobody handled it.
    bool sendAction(const std::string &action, const std::shared_ptr<Responder> &target,
                    const std::shared_ptr<Object> &sender);

    std::shared_ptr<Responder> delegate() const { return m_delegate.lock(); }
    void setDelegate(const std::shared_ptr<Responder> &delegate) { m_delegate = delegate; }
    std::shared_ptr<Responder> nextResponder() const override { return delegate(); }

    bool terminatesAfterLastWindowClosed() const { return m_quitAfterLastWindow; }
    void setTerminatesAfterLastWindowClosed(bool flag) { m_quitAfterLastWindow = flag; }

private:
    friend class Window;
    void windowDidOpen(const std::shared_ptr<Window> &window);
    void windowDidClose(const Window &window);

    std::vector<std::weak_ptr<Window>> m_windows;
    std::weak_ptr<Responder> m_delegate;
    bool m_quitAfterLastWindow = false;
};

} // namespace pfui
