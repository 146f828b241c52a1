#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>

#include <pf/Error.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pfui {

class Window;

// A message box: a message, an informative text and buttons (OK when none
// were added). As a sheet it is modal to its window and returns at once;
// run modally it returns the response. Responses count from
// FirstButtonReturn in the order the buttons were added. Main thread only.
//
// Tests answer alerts through setTestResponder(): the responder sees each
// alert as it would be shown and gives the response; the alert then shows
// nothing.
class PFUI_EXPORT Alert : public Object
{
public:
    static constexpr long FirstButtonReturn = 1000;
    enum class Style { Warning, Informational, Critical };
    using CompletionHandler = std::function<void(long response)>;
    using TestResponder = std::function<long(Alert &alert, bool asSheet)>;

    Alert() = default;
    // Message from the error's description, the failure reason (if any) as
    // the informative text.
    static std::shared_ptr<Alert> alertWithError(const pf::Error &error);

    const std::string &messageText() const { return m_message; }
    void setMessageText(const std::string &text) { m_message = text; }
    const std::string &informativeText() const { return m_informative; }
    void setInformativeText(const std::string &text) { m_informative = text; }
    Style alertStyle() const { return m_style; }
    void setAlertStyle(Style style) { m_style = style; }
    const std::vector<std::string> &buttonTitles() const { return m_buttons; }
    void addButtonWithTitle(const std::string &title) { m_buttons.push_back(title); }

    void beginSheetModalForWindow(const std::shared_ptr<Window> &window,
                                  CompletionHandler handler = {});
    long runModal();

    static void setTestResponder(TestResponder responder);

private:
    std::string m_message;
    std::string m_informative;
    Style m_style = Style::Warning;
    std::vector<std::string> m_buttons;
};

} // namespace pfui
