#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>

#include <memory>
#include <vector>

class QObject;

namespace pfui {

class ViewController;
class Window;

// A controller's view in a window-modal dialog over another controller's
// window, centred on it: the window below takes no input until the sheet
// closes. Escape, close() or dismiss() of the content closes it. A shown
// sheet keeps itself, and with it its controller, alive until it closes.
// Main thread only.
class PFUI_EXPORT Sheet : public Object
{
public:
    Sheet() = default;
    ~Sheet() override;

    // Shows the content over the source's window; null, with a log line,
    // when the source is in no visible window.
    static std::shared_ptr<Sheet> present(const std::shared_ptr<ViewController> &source,
                                          const std::shared_ptr<ViewController> &content);
    // Closes the sheet that shows the controller; false when none does.
    static bool dismiss(const ViewController &content);
    static std::vector<std::shared_ptr<Sheet>> shownSheets();
    // Lets interface-file segues of kind "sheet" present their destination.
    static void registerSeguePresentation();

    std::shared_ptr<ViewController> contentViewController() const { return m_content; }
    std::shared_ptr<Window> window() const { return m_window; }
    bool isShown() const;
    void close();

private:
    void windowWillClose();

    std::shared_ptr<ViewController> m_content;
    std::shared_ptr<Window> m_window;
    QObject *m_keyWatcher = nullptr;
};

} // namespace pfui
