#pragma once

#include <memory>
#include <string>

namespace pfui {
class Alert;
class View;
class Window;
} // namespace pfui

// PNG renders of what a user sees, for people to look at: each is written
// offscreen as <build>/app-renders/<name>.png (the folder is made when
// missing). Each answers whether the file was written.

// The folder the renders go to.
std::string appRenderDirectory();

// The window as shown, frame and title bar included.
bool writeAppRender(const std::string &name, const pfui::Window &window);
// The view with its subviews, as its window draws it.
bool writeAppRender(const std::string &name, pfui::View &view);
// The alert as the sheet a user sees on the window; the sheet is closed
// again afterwards. Tests' alert responders are set aside meanwhile, so
// the caller installs its own again after this.
bool writeAlertRender(const std::string &name, pfui::Alert &alert,
                      const std::shared_ptr<pfui::Window> &window);
