/*
 * Runs actions by selector name and passes mouse events along the responder chain. performAction()
 * asks one responder, and tryToPerform() asks each in turn until one takes the action. The mouse
 * methods hand their event to the next responder, and it is dropped where the chain ends.
 */
#include <pfui/Responder.h>

namespace pfui {

MethodTable &Responder::methodTable()
{
    // The table is built on first use and never deleted, so it stays usable while static objects
    // are destroyed at exit.
    static MethodTable *table = [] {
        auto *t = new MethodTable("NSResponder");
        // A responder that keeps no activity state ignores both.
        addInstanceMethod<Responder>(
            *t, "updateUserActivityState:", [](Responder &, const MessageArguments &) {});
        addInstanceMethod<Responder>(
            *t, "restoreUserActivityState:", [](Responder &, const MessageArguments &) {});
        return t;
    }();
    return *table;
}

bool Responder::respondsToSelector(const std::string &selector) const
{
    return classMethodTable().respondsTo(MethodTable::Kind::Instance, selector);
}

std::optional<std::any> Responder::perform(const std::string &selector,
                                           const MessageArguments &arguments)
{
    return classMethodTable().send(this, MethodTable::Kind::Instance, selector, arguments);
}

bool Responder::performAction(const std::string &action, const std::shared_ptr<Object> &sender)
{
    if (action.empty() || !respondsToSelector(action))
        return false;
    // The method's result is dropped: true means that the selector was found and sent.
    perform(action, {sender});
    return true;
}

bool Responder::tryToPerform(const std::string &action, const std::shared_ptr<Object> &sender)
{
    // Guard against a chain that loops back on itself.
    int steps = 0;
    // The search starts with this responder. In a loop of two, each is asked 128 times before the
    // limit ends the search with false.
    for (std::shared_ptr<Responder> responder = sharedAs<Responder>(); responder && steps < 256;
         responder = responder->nextResponder(), ++steps) {
        if (responder->performAction(action, sender))
            return true;
    }
    return false;
}

void Responder::mouseDown(const MouseEvent &event)
{
    if (auto next = nextResponder())
        next->mouseDown(event);
}

void Responder::mouseDragged(const MouseEvent &event)
{
    if (auto next = nextResponder())
        next->mouseDragged(event);
}

void Responder::mouseUp(const MouseEvent &event)
{
    if (auto next = nextResponder())
        next->mouseUp(event);
}

void Responder::rightMouseDown(const MouseEvent &event)
{
    if (auto next = nextResponder())
        next->rightMouseDown(event);
}

void Responder::scrollWheel(const MouseEvent &event)
{
    if (auto next = nextResponder())
        next->scrollWheel(event);
}

} // namespace pfui
