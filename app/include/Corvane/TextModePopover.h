#pragma once

#include <Corvane/TextModeViewController.h>

#include <pfui/Object.h>

#include <memory>

// The text-mode button's action, as the ping, dig and LAN scanner screens
// perform it: a new transient popover below the button that sent it (above
// when the screen has no room), holding a new TextModeViewController from
// its interface file. The caller puts the text in through the controller,
// at once or when it is ready, and need keep neither: the popover keeps
// itself and the controller while it is shown.
//
// nullptr, and nothing shown, when the sender is not a button in a
// window or the interface file cannot make the controller.
std::shared_ptr<TextModeViewController>
showTextModePopover(const std::shared_ptr<pfui::Object> &sender);
