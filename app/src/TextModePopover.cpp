/*
 * Opens a transient popover with a text screen at the button that asked for it, and returns the
 * screen's controller so the caller can fill in the text later. Null means that nothing is shown
 * and no text need be prepared.
 */
#include <Corvane/TextModePopover.h>

#include <pfui/Button.h>
#include <pfui/Popover.h>

#include <pf/Log.h>

namespace {

constexpr const char *LogCategory = "TextModePopover";

} // namespace

std::shared_ptr<TextModeViewController>
showTextModePopover(const std::shared_ptr<pfui::Object> &sender)
{
    auto button = std::dynamic_pointer_cast<pfui::Button>(sender);
    if (!button)
        return nullptr;
    // The popover is positioned by the button's frame within its superview, so a button outside a
    // view hierarchy cannot carry one.
    auto superview = button->superview();
    if (!superview)
        return nullptr;
    pf::OptError error;
    auto controller = TextModeViewController::fromInterfaceFile(error);
    if (!controller) {
        pf::log::error(LogCategory, "%s", error->localizedDescription().c_str());
        return nullptr;
    }
    auto popover = pfui::make<pfui::Popover>();
    popover->setBehavior(pfui::Popover::Behavior::Transient);
    popover->setContentViewController(controller);
    popover->show(button->frame(), superview, pfui::RectEdge::MaxY);
    if (!popover->isShown())
        return nullptr;
    return controller;
}
