#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Responder.h>

#include <memory>
#include <string>

namespace pfui {

class ViewController;
class Window;

// Owns a window. Made with a window, it takes that one as loaded (and does
// not call windowDidLoad, like the platform); made from an interface file
// (a Coder), it loads its window on first use: windowWillLoad, loadWindow,
// then windowDidLoad. A frame autosave name given to the controller goes to
// its window when there is one.
class PFUI_EXPORT WindowController : public Responder
{
public:
    explicit WindowController(const std::shared_ptr<Window> &window);
    explicit WindowController(const Coder &coder);
    ~WindowController() override;

    std::shared_ptr<Window> window();
    void setWindow(const std::shared_ptr<Window> &window);
    bool isWindowLoaded() const { return m_window != nullptr; }

    // Makes the window; the base makes none (there are no interface files),
    // so controllers built from a Coder override it.
    // The base takes the window an interface file gave (if any).
    virtual void loadWindow();
    // The window an interface file holds for this controller: the first
    // use of window() loads it, with windowWillLoad and windowDidLoad.
    void setInterfaceFileWindow(const std::shared_ptr<Window> &window) { m_fileWindow = window; }
    virtual void windowWillLoad();
    virtual void windowDidLoad();

    std::string windowFrameAutosaveName() const { return m_autosaveName; }
    void setWindowFrameAutosaveName(const std::string &name);

    std::shared_ptr<ViewController> contentViewController() const;
    void setContentViewController(const std::shared_ptr<ViewController> &controller);

    void showWindow();
    void close();

    std::shared_ptr<Responder> nextResponder() const override;

protected:
    void finishInit() override;

private:
    std::shared_ptr<Window> m_window;
    std::shared_ptr<Window> m_fileWindow;
    bool m_loading = false;
    std::string m_autosaveName;
};

} // namespace pfui
