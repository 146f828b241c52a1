#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

#include <pfui/ViewController.h>

#include <memory>

// The view controller every screen derives from. Its root view is an LMView
// painted in the current theme's background colour when it loads; later
// theme changes are the screen's own business. Screens are made from
// interface files only (a Coder); the root view is an empty LMView unless a
// screen builds its own in loadView().
//
// Overridable operations: _view get/set.
class LUMENKIT_EXPORT LMViewController : public pfui::ViewController
{
public:
    explicit LMViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    // The root view as an LMView; none when the root view is another kind.
    virtual std::shared_ptr<LMView> _view();
    virtual void set_view(std::shared_ptr<LMView> view);

    // An empty LMView, as an interface file without further content holds.
    void loadView() override;
    void viewDidLoad() override;
};
