#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/MouseEvent.h>
#include <pfui/Object.h>

#include <memory>
#include <string>

namespace pfui {

// An object in the responder chain: view, view controller, window, window
// controller, application. Action messages travel up the chain by name
// until a responder handles them; mouse events the receiver does not handle
// go to the next responder.
class PFUI_EXPORT Responder : public Object
{
public:
    virtual std::shared_ptr<Responder> nextResponder() const { return m_nextResponder.lock(); }
    virtual void setNextResponder(const std::shared_ptr<Responder> &next)
    {
        m_nextResponder = next;
    }

    // Handles the action named by its message name (for instance
    // "copyValueActionWithSender:") when this responder has it; the base has
    // none. Overrides answer true for the actions they handled.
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
