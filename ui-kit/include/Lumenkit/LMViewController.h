#pragma once

#include <Lumenkit/LMView.h>

#include <pfui/ViewController.h>

#include <memory>

// The view controller every screen derives from. Its root view is an LMView
// painted in the current theme's background colour when it loads; later
// theme changes are the screen's own business. Screens are made from
// interface files only (a Coder); they build their root view in loadView().
//
// Overridable operations: _view get/set.
class LMViewController : public pfui::ViewController
{
public:
    explicit LMViewController(const pfui::Coder &coder);

    // The root view as an LMView; none when the root view is another kind.
    virtual std::shared_ptr<LMView> _view();
    virtual void set_view(std::shared_ptr<LMView> view);

    void viewDidLoad() override;
};
