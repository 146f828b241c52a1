#include <pfui/Responder.h>

namespace pfui {

bool Responder::performAction(const std::string &, const std::shared_ptr<Object> &)
{
    return false;
}

bool Responder::tryToPerform(const std::string &action, const std::shared_ptr<Object> &sender)
{
    // Guard against a chain that loops back on itself.
    int steps = 0;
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
