/*
 * Once its window has loaded, blanks the title, lets the content run up under a transparent title
 * bar, and gives the frame a fixed autosave name under which it is kept.
 */
#include <Lumenkit/LMWindowController.h>

#include <pfui/Window.h>

LMWindowController::LMWindowController(const std::shared_ptr<pfui::Window> &window)
    : pfui::WindowController(window)
{ }

LMWindowController::LMWindowController(const pfui::Coder &coder) : pfui::WindowController(coder)
{ }

void LMWindowController::windowDidLoad()
{
    pfui::WindowController::windowDidLoad();
    auto window = this->window();
    if (!window)
        return;
    window->setTitle("");
    window->setTitlebarAppearsTransparent(true);
    // OR-ing the flag in keeps the style bits the window already has.
    window->setStyleMask(window->styleMask() | pfui::WindowStyleMaskFullSizeContentView);
    window->setMovableByWindowBackground(true);
    window->setRestorable(true);
    setWindowFrameAutosaveName("MainWindowFrame");
}
