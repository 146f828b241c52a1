#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/MethodTable.h>
#include <pfui/MouseEvent.h>
#include <pfui/Object.h>

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace pfui {

// An object in the responder chain: view, view controller, window, window
// controller, application. Action messages travel up the chain by name
// until a responder handles them; mouse events the receiver does not handle
// go to the next responder.
//
// Operations that other code reaches by message name ("refreshAction:",
// "restoreUserActivityState:") live in the class's table of named
// operations; each subclass with its own names keeps a table linked to its
// superclass's and answers it from classMethodTable(). The base table holds
// the user-activity pair as no-ops.
class PFUI_EXPORT Responder : public Object
{
public:
    static MethodTable &methodTable();
    virtual MethodTable &classMethodTable() const { return methodTable(); }
    bool respondsToSelector(const std::string &selector) const;
    // Sends the message through the class's table; nullopt when the name
    // resolves to nothing.
    std::optional<std::any> perform(const std::string &selector,
                                    const MessageArguments &arguments = {});

    virtual std::shared_ptr<Responder> nextResponder() const { return m_nextResponder.lock(); }
    virtual void setNextResponder(const std::shared_ptr<Responder> &next)
    {
        m_nextResponder = next;
    }

    // Handles the action named by its message name (for instance
    // "copyValueActionWithSender:") when this responder has it; the base has
    // none of its own, and sends the action through the class's table when
    // the table has the name (with the sender as the one argument).
    // Overrides answer true for the actions they handled.
    virtual bool performAction(const std::string &action, const std::shared_ptr<Object> &sender);
    // performAction() here, else up the chain; false when nobody handled it.
    bool tryToPerform(const std::string &action, const std::shared_ptr<Object> &sender);

    virtual bool acceptsFirstResponder() const { return false; }

    virtual void mouseDown(const MouseEvent &event);
    virtual void mouseDragged(const MouseEvent &event);
    virtual void mouseUp(const MouseEvent &event);
    virtual void rightMouseDown(const MouseEvent &event);
    virtual void scrollWheel(const MouseEvent &event);

private:
    std::weak_ptr<Responder> m_nextResponder;
};

} // namespace pfui
