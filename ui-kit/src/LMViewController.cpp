/*
 * Creates a plain LMView as the controller's root view and gives it the current theme's background
 * colour once it has loaded. The colour is read once, in viewDidLoad().
 */
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMViewController.h>

LMViewController::LMViewController(const pfui::Coder &coder) : pfui::ViewController(coder)
{ }

pfui::MethodTable &LMViewController::methodTable()
{
    static auto *table
        = new pfui::MethodTable("LMViewController", &pfui::ViewController::methodTable());
    return *table;
}

std::shared_ptr<LMView> LMViewController::_view()
{
    // Null when the root view is not an LMView, so callers must check the result.
    return std::dynamic_pointer_cast<LMView>(view());
}

void LMViewController::set_view(std::shared_ptr<LMView> view)
{
    setView(view);
}

void LMViewController::loadView()
{
    setView(pfui::make<LMView>());
}

void LMViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    if (auto root = _view())
        root->setBackgroundColor(
            LMThemeManager::defaultManager()->currentTheme()->backgroundColor());
}
