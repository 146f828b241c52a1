/*
 * Tells pfui how to create the kit's views and controllers by class name and how to set their
 * properties and bindings. LMRegisterInterfaceClasses() builds one description per class, with a
 * factory that constructs it from a coder, completes it with property setters or bindings where
 * needed, and then moves it into the registry. Setters and bindings report with false that they
 * could not use what they were given.
 */
#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMBoxView.h>
#include <Lumenkit/LMBoxViewContainer.h>
#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMInterfaceClasses.h>
#include <Lumenkit/LMLineGraphBoxView.h>
#include <Lumenkit/LMListBoxView.h>
#include <Lumenkit/LMLogoView.h>
#include <Lumenkit/LMMapBoxView.h>
#include <Lumenkit/LMSearchField.h>
#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTextBoxView.h>
#include <Lumenkit/LMView.h>
#include <Lumenkit/LMViewController.h>
#include <Lumenkit/LMWindowController.h>

#include <pfui/CollectionViewItem.h>
#include <pfui/Image.h>
#include <pfui/InterfaceClass.h>

#include <mutex>

namespace {

// The name and superclass are plain strings that the compiler cannot check against T, so a renamed
// or re-parented class has to be changed here by hand.
template<typename T>
pfui::InterfaceClass describe(const char *name, const char *superclass)
{
    pfui::InterfaceClass description;
    description.name = name;
    description.superclass = superclass;
    description.factory = [](const pfui::Coder &coder) -> std::shared_ptr<pfui::Object> {
        return pfui::make<T>(coder);
    };
    return description;
}

// "backgroundColor" bound to "representedObject.<key>" of a collection-view
// item: the key's colour fills the view, now and whenever it changes.
bool bindBackgroundColor(pfui::Object &object, const std::shared_ptr<pfui::Object> &target,
                         const std::string &keyPath)
{
    static const std::string prefix = "representedObject.";
    auto view = std::dynamic_pointer_cast<LMView>(object.sharedAs<pfui::Object>());
    auto item = std::dynamic_pointer_cast<pfui::CollectionViewItem>(target);
    // The path needs something after the prefix: "representedObject.color" binds the key "color",
    // while "representedObject." alone is refused.
    if (!view || !item || keyPath.size() <= prefix.size() || keyPath.rfind(prefix, 0) != 0)
        return false;
    // The item keeps the callback, so a strong pointer here would keep the view alive as long as
    // the item; once the view is gone, the callback does nothing.
    std::weak_ptr<LMView> weakView = view;
    item->bindKey(keyPath.substr(prefix.size()), [weakView](const std::any &value) {
        auto shown = weakView.lock();
        // The pointer form of any_cast gives null for a value of another type instead of throwing,
        // so the view then keeps its present colour.
        const auto *color = std::any_cast<pfui::Color>(&value);
        if (shown && color)
            shown->setBackgroundColor(*color);
    });
    return true;
}

} // namespace

void LMRegisterInterfaceClasses()
{
    // May be called repeatedly and from several threads: the first call registers and the others
    // wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        // Comes first because the descriptions below name standard classes, such as View and
        // Button, as their superclasses.
        pfui::registerStandardInterfaceClasses();
        auto view = describe<LMView>("LMView", "View");
        // Must be set before the description is moved into the registry on the next line.
        view.bindings["backgroundColor"] = bindBackgroundColor;
        pfui::registerInterfaceClass(std::move(view));
        // Its C++ base is LMThemeView, which gets no description here, so LMView is named as the
        // superclass.
        pfui::registerInterfaceClass(
            describe<LMCollectionViewItemBg>("LMCollectionViewItemBg", "LMView"));
        pfui::registerInterfaceClass(
            describe<LMViewController>("LMViewController", "ViewController"));
        pfui::registerInterfaceClass(
            describe<LMTabViewController>("LMTabViewController", "TabViewController"));
        pfui::registerInterfaceClass(describe<LMSearchField>("LMSearchField", "SearchField"));
        pfui::registerInterfaceClass(describe<LMBarButton>("LMBarButton", "Button"));
        pfui::registerInterfaceClass(
            describe<LMWindowController>("LMWindowController", "WindowController"));
        pfui::registerInterfaceClass(describe<LMBoxViewContainer>("LMBoxViewContainer", "LMView"));
        auto logo = describe<LMLogoView>("LMLogoView", "LMView");
        using ImageSetter = void (LMLogoView::*)(const pfui::Image &);
        // Both setters have the same signature, so one loop can serve the two keys.
        const std::pair<const char *, ImageSetter> logoImages[] = {
            {"innerImage", &LMLogoView::setInnerImage},
            {"outerImage", &LMLogoView::setOuterImage},
        };
        for (const auto &[key, setter] : logoImages) {
            // The setter is captured by value: the lambda stays in the registry after this local
            // table is gone.
            logo.properties[key] = [setter](pfui::Object &object, const pf::Value &value) {
                auto *self = dynamic_cast<LMLogoView *>(&object);
                // The value has to be a string, which is taken as the name of an image to look up;
                // any other type returns false and leaves the view unchanged.
                const std::string *name = value.stringIf();
                if (!self || !name)
                    return false;
                (self->*setter)(pfui::Image::named(*name));
                return true;
            };
        }
        pfui::registerInterfaceClass(std::move(logo));

        auto box = describe<LMBoxView>("LMBoxView", "LMView");
        // Set on LMBoxView's description only; the box classes below name LMBoxView as their
        // superclass.
        box.properties["title"] = [](pfui::Object &object, const pf::Value &value) {
            auto *self = dynamic_cast<LMBoxView *>(&object);
            const std::string *title = value.stringIf();
            if (!self || !title)
                return false;
            self->setTitle(*title);
            return true;
        };
        pfui::registerInterfaceClass(std::move(box));
        pfui::registerInterfaceClass(describe<LMTextBoxView>("LMTextBoxView", "LMBoxView"));
        pfui::registerInterfaceClass(describe<LMListBoxView>("LMListBoxView", "LMBoxView"));
        pfui::registerInterfaceClass(describe<LMMapBoxView>("LMMapBoxView", "LMBoxView"));
        pfui::registerInterfaceClass(
            describe<LMLineGraphBoxView>("LMLineGraphBoxView", "LMBoxView"));
    });
}
