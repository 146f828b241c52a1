#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/WindowController.h>

// Gives the main window its chrome when the window loads: no title, a
// transparent title bar over content that reaches under it, dragging by
// the background, state restoration, and the frame remembered under
// "MainWindowFrame".
class LUMENKIT_EXPORT LMWindowController : public pfui::WindowController
{
public:
    explicit LMWindowController(const std::shared_ptr<pfui::Window> &window);
    explicit LMWindowController(const pfui::Coder &coder);

    void windowDidLoad() override;
};
