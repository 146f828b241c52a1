/*
 * Teaches the interface loader the toolkit's standard classes, by name. For each class it fills a
 * description with a superclass name, a factory, and tables of setters for plain properties, for
 * relations to child objects and for bindings to a target's key path, then hands it to
 * registerInterfaceClass. The setters get a generic Object and answer false when the object,
 * value, child or target is not of the kind they need. The templates and helpers at the top cover
 * the common setter shapes, and the register functions below run once, through
 * registerStandardInterfaceClasses.
 */
#include <pfui/ArrayController.h>
#include <pfui/Button.h>
#include <pfui/CollectionView.h>
#include <pfui/CollectionViewItem.h>
#include <pfui/Font.h>
#include <pfui/Image.h>
#include <pfui/ImageView.h>
#include <pfui/InterfaceClass.h>
#include <pfui/Menu.h>
#include <pfui/MenuItem.h>
#include <pfui/PopUpButton.h>
#include <pfui/Popover.h>
#include <pfui/ProgressIndicator.h>
#include <pfui/ScrollView.h>
#include <pfui/SearchField.h>
#include <pfui/SegmentedControl.h>
#include <pfui/Sheet.h>
#include <pfui/TabViewController.h>
#include <pfui/TabViewItem.h>
#include <pfui/TableCellView.h>
#include <pfui/TableColumn.h>
#include <pfui/TableRowView.h>
#include <pfui/TableView.h>
#include <pfui/TextField.h>
#include <pfui/TextView.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>

#include <map>
#include <mutex>
#include <optional>

namespace pfui {

namespace {

using Children = std::vector<std::shared_ptr<Object>>;

// Wraps a typed call as a property setter. T is the class the object must have or derive from; for
// another object or a value that is no string, apply is not called.
template<typename T, typename Apply>
InterfaceClass::PropertySetter stringProperty(Apply apply)
{
    return [apply](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<T *>(&object);
        const std::string *text = value.stringIf();
        if (!self || !text)
            return false;
        apply(*self, *text);
        return true;
    };
}

template<typename T, typename Apply>
InterfaceClass::PropertySetter boolProperty(Apply apply)
{
    return [apply](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<T *>(&object);
        // The type test comes before the dereference below, since boolIf has nothing to point at
        // for another kind of value.
        if (!self || !value.isBool())
            return false;
        apply(*self, *value.boolIf());
        return true;
    };
}

// Hands over the full 64-bit integer; a setter that needs a narrower type casts it in its own
// apply.
template<typename T, typename Apply>
InterfaceClass::PropertySetter integerProperty(Apply apply)
{
    return [apply](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<T *>(&object);
        if (!self || !value.isInteger())
            return false;
        apply(*self, *value.integerIf());
        return true;
    };
}

// A relation that takes each child as C.
template<typename T, typename C, typename Apply>
InterfaceClass::RelationSetter eachChild(Apply apply)
{
    return [apply](Object &object, const Children &children) {
        auto *self = dynamic_cast<T *>(&object);
        if (!self)
            return false;
        // Children are applied in list order, and the first one of a wrong class ends the run:
        // with a wrong second child of three, the first is already applied and the third is never
        // looked at. An empty list succeeds and does nothing.
        for (const auto &child : children) {
            auto typed = std::dynamic_pointer_cast<C>(child);
            if (!typed)
                return false;
            apply(*self, typed);
        }
        return true;
    };
}

// A relation that holds exactly one child of class C.
template<typename T, typename C, typename Apply>
InterfaceClass::RelationSetter oneChild(Apply apply)
{
    return [apply](Object &object, const Children &children) {
        auto *self = dynamic_cast<T *>(&object);
        // The size test guards front, which must not be called on an empty list. No children, or
        // two of them, give a null pointer and so a refusal.
        auto typed
            = children.size() == 1 ? std::dynamic_pointer_cast<C>(children.front()) : nullptr;
        if (!self || !typed)
            return false;
        apply(*self, typed);
        return true;
    };
}

// Leaves the property, relation and binding tables for the caller to fill before the description
// is moved into the registry. An empty superclass name is given for classes that build on no other
// registered one.
InterfaceClass describe(std::string name, std::string superclass, InterfaceClass::Factory factory)
{
    InterfaceClass description;
    description.name = std::move(name);
    description.superclass = std::move(superclass);
    description.factory = std::move(factory);
    return description;
}

// A size given as [width, height].
std::optional<QSizeF> sizeValue(const pf::Value &value)
{
    // The two elements are checked before either is read: [120, 80] gives a size of 120 x 80,
    // while [120] or [120, "80"] gives nothing. The sign is not checked here.
    const pf::Array *size = value.arrayIf();
    if (!size || size->size() != 2 || !(*size)[0].isNumber() || !(*size)[1].isNumber())
        return std::nullopt;
    return QSizeF((*size)[0].toReal(), (*size)[1].toReal());
}

// The key after the prefix of a binding's key path ("arrangedObjects." or
// "representedObject."); empty when the path does not start with it or
// names nothing after it.
std::string keyAfter(const std::string &keyPath, const std::string &prefix)
{
    // With the prefix "arrangedObjects.", the path "arrangedObjects.name" gives "name", and
    // "arrangedObjects.owner.name" gives "owner.name". The bare prefix fails the length test, so
    // callers can treat an empty key as the one sign of a bad path.
    if (keyPath.size() <= prefix.size() || keyPath.compare(0, prefix.size(), prefix) != 0)
        return {};
    return keyPath.substr(prefix.size());
}

// For classes whose constructor takes the coder. Those built without one, such as ArrayController
// or TableColumn, pass their own lambda to describe and get their state from the setters alone.
template<typename T>
InterfaceClass::Factory coderFactory()
{
    return [](const Coder &coder) -> std::shared_ptr<Object> {
        return make<T>(coder);
    };
}

// A text field's binding to a key of its collection item's object.
InterfaceClass::BindingSetter itemBinding(bool color)
{
    // The flag is fixed when the binding is registered, so the text and the colour bindings share
    // these checks and differ only in the final call.
    return
        [color](Object &object, const std::shared_ptr<Object> &target, const std::string &keyPath) {
            // The setter receives a plain reference while the item's bind calls are given a shared
            // pointer, so the field is fetched as one from the object itself.
            auto field = std::dynamic_pointer_cast<TextField>(object.sharedAs<Object>());
            auto item = std::dynamic_pointer_cast<CollectionViewItem>(target);
            const std::string key = keyAfter(keyPath, "representedObject.");
            if (!field || !item || key.empty())
                return false;
            if (color)
                item->bindTextColor(field, key);
            else
                item->bindText(field, key);
            return true;
        };
}

// Called at the end of registerViews. Each description is complete before it is moved into the
// registry; a setter added to the local variable after the move would not reach it.
void registerCollections()
{
    InterfaceClass collection = describe("CollectionView", "View", coderFactory<CollectionView>());
    collection.properties["minItemSize"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<CollectionView *>(&object);
        // Nothing is set unless both the object and the size pass, so a malformed value leaves the
        // current minimum as it was.
        auto size = sizeValue(value);
        if (!self || !size)
            return false;
        self->setMinItemSize(*size);
        return true;
    };
    collection.properties["maxItemSize"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<CollectionView *>(&object);
        auto size = sizeValue(value);
        if (!self || !size)
            return false;
        self->setMaxItemSize(*size);
        return true;
    };
    collection.bindings["content"]
        = [](Object &object, const std::shared_ptr<Object> &target, const std::string &keyPath) {
              auto *self = dynamic_cast<CollectionView *>(&object);
              auto controller = std::dynamic_pointer_cast<ArrayController>(target);
              // The view takes the whole arranged array, so the path must match exactly;
              // "arrangedObjects.name" is refused here, while a table column's binding requires
              // such a key.
              if (!self || !controller || keyPath != "arrangedObjects")
                  return false;
              self->bindContent(controller);
              return true;
          };
    registerInterfaceClass(std::move(collection));
    // Names ViewController as its superclass although registerControllers adds that class only
    // later: superclasses are given by name, and the registrations do not all run parent first.
    registerInterfaceClass(
        describe("CollectionViewItem", "ViewController", coderFactory<CollectionViewItem>()));

    InterfaceClass controller
        = describe("ArrayController", {}, [](const Coder &) -> std::shared_ptr<Object> {
              return make<ArrayController>();
          });
    controller.properties["automaticallyRearrangesObjects"] = boolProperty<ArrayController>(
        [](ArrayController &c, bool flag) { c.setAutomaticallyRearrangesObjects(flag); });
    controller.properties["sortDescriptors"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<ArrayController *>(&object);
        const pf::Array *list = value.arrayIf();
        if (!self || !list)
            return false;
        // Collected in a local list first, so one bad entry leaves the controller's present
        // sorting alone. An entry without a boolean "ascending" sorts upwards: {key: "name"} and
        // {key: "size", ascending: false} give name ascending, then size descending. An empty
        // array sets an empty list.
        std::vector<ArrayController::SortDescriptor> descriptors;
        for (const pf::Value &entry : *list) {
            const std::string *key = entry["key"].stringIf();
            if (!key || key->empty())
                return false;
            descriptors.push_back(
                {*key, entry["ascending"].boolIf() ? *entry["ascending"].boolIf() : true});
        }
        self->setSortDescriptors(std::move(descriptors));
        return true;
    };
    // The content is the owner's shared array under the key path.
    controller.bindings["contentArray"] = [](Object &object, const std::shared_ptr<Object> &target,
                                             const std::string &keyPath) {
        // Here the key path is used as a selector: the target must be a Responder that answers to
        // it, and what it returns becomes the content.
        auto *self = dynamic_cast<ArrayController *>(&object);
        auto owner = std::dynamic_pointer_cast<Responder>(target);
        if (!self || !owner || !owner->respondsToSelector(keyPath))
            return false;
        auto answer = owner->perform(keyPath);
        // The pointer form of any_cast gives null instead of throwing when the answer holds
        // another type. The match is exact: the owner has to return a shared_ptr to
        // ArrayController::Content itself, not to a class derived from it.
        const auto *content
            = answer ? std::any_cast<std::shared_ptr<ArrayController::Content>>(&*answer) : nullptr;
        if (!content || !*content)
            return false;
        // Passes on the owner's own pointer, so controller and owner refer to one array rather
        // than to two copies.
        self->setContent(*content);
        return true;
    };
    registerInterfaceClass(std::move(controller));

    registerInterfaceClass(describe("SegmentedControl", "View", coderFactory<SegmentedControl>()));

    InterfaceClass popUp = describe("PopUpButton", "View", coderFactory<PopUpButton>());
    popUp.properties["items"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<PopUpButton *>(&object);
        const pf::Array *titles = value.arrayIf();
        if (!self || !titles)
            return false;
        // Adds the titles in order and clears nothing first. An entry that is no string stops the
        // loop, with the titles before it already added.
        for (const pf::Value &title : *titles) {
            if (!title.stringIf())
                return false;
            self->addItemWithTitle(*title.stringIf());
        }
        return true;
    };
    registerInterfaceClass(std::move(popUp));
}

// Registers View first and then the classes that name it as superclass, with the table column and
// the collection classes at the end.
void registerViews()
{
    InterfaceClass view = describe("View", {}, coderFactory<View>());
    // The cast inside the setter accepts any object derived from View, so this one function also
    // serves fields, buttons and the other view classes.
    view.properties["hidden"] = boolProperty<View>([](View &v, bool f) { v.setHidden(f); });
    // The mask is not checked for range; the cast keeps the low bits that fit an unsigned.
    view.properties["autoresizingMask"] = integerProperty<View>(
        [](View &v, std::int64_t mask) { v.setAutoresizingMask(static_cast<unsigned>(mask)); });
    view.properties["toolTip"]
        = stringProperty<View>([](View &v, const std::string &tip) { v.setToolTip(tip); });
    // The order of the list is the order of the addSubview calls.
    view.relations["subviews"] = eachChild<View, View>(
        [](View &v, const std::shared_ptr<View> &child) { v.addSubview(child); });
    registerInterfaceClass(std::move(view));

    InterfaceClass textField = describe("TextField", "View", coderFactory<TextField>());
    textField.properties["stringValue"] = stringProperty<TextField>(
        [](TextField &f, const std::string &text) { f.setStringValue(text); });
    textField.properties["placeholderString"] = stringProperty<TextField>(
        [](TextField &f, const std::string &text) { f.setPlaceholderString(text); });
    textField.properties["editable"]
        = boolProperty<TextField>([](TextField &f, bool flag) { f.setEditable(flag); });
    textField.properties["selectable"]
        = boolProperty<TextField>([](TextField &f, bool flag) { f.setSelectable(flag); });
    textField.properties["bordered"]
        = boolProperty<TextField>([](TextField &f, bool flag) { f.setBordered(flag); });
    textField.properties["drawsBackground"]
        = boolProperty<TextField>([](TextField &f, bool flag) { f.setDrawsBackground(flag); });
    textField.properties["bezeled"]
        = boolProperty<TextField>([](TextField &f, bool flag) { f.setBezeled(flag); });
    // Several lines, wrapped at word boundaries (descriptions).
    textField.properties["wraps"] = boolProperty<TextField>([](TextField &f, bool flag) {
        // Three settings have to agree. True turns single-line mode off, lets the cell wrap and
        // breaks lines at words; false goes back to one line cut off at its tail. The cell is
        // tested because the field may have none.
        f.setUsesSingleLineMode(!flag);
        if (auto cell = f.cell())
            cell->setWraps(flag);
        f.setLineBreakMode(flag ? LineBreakMode::ByWordWrapping : LineBreakMode::ByTruncatingTail);
    });
    textField.properties["alignment"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<TextField *>(&object);
        const std::string *name = value.stringIf();
        static const std::map<std::string, TextAlignment> alignments
            = {{"left", TextAlignment::Left},
               {"right", TextAlignment::Right},
               {"center", TextAlignment::Center},
               {"justified", TextAlignment::Justified},
               {"natural", TextAlignment::Natural}};
        // A value that is no string is mapped to end as well, so the one comparison below covers
        // both a wrong type and an unknown name. The map is static and built only on the first
        // call.
        const auto alignment = name ? alignments.find(*name) : alignments.end();
        if (!self || alignment == alignments.end())
            return false;
        self->setAlignment(alignment->second);
        return true;
    };
    // The system font at that size.
    textField.properties["fontSize"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<TextField *>(&object);
        // Zero and negative sizes are refused, so the field keeps the font it had.
        if (!self || !value.isNumber() || value.toReal() <= 0)
            return false;
        self->setFont(Font::systemFontOfSize(value.toReal()));
        return true;
    };
    // Both expect a path such as "representedObject.name" on a CollectionViewItem; the first feeds
    // the field's text, the second its colour.
    textField.bindings["value"] = itemBinding(false);
    textField.bindings["textColor"] = itemBinding(true);
    registerInterfaceClass(std::move(textField));

    // Adds no setters of its own and relies on the TextField entry named as its superclass.
    registerInterfaceClass(describe("SearchField", "TextField", coderFactory<SearchField>()));

    InterfaceClass imageView = describe("ImageView", "View", coderFactory<ImageView>());
    // The value is an image name, resolved at the moment the property is set. Any string counts as
    // handled; the setter does not report whether the name led to an image.
    imageView.properties["image"] = stringProperty<ImageView>(
        [](ImageView &v, const std::string &name) { v.setImage(Image::named(name)); });
    registerInterfaceClass(std::move(imageView));

    InterfaceClass button = describe("Button", "View", coderFactory<Button>());
    button.properties["title"]
        = stringProperty<Button>([](Button &b, const std::string &title) { b.setTitle(title); });
    button.properties["bordered"]
        = boolProperty<Button>([](Button &b, bool flag) { b.setBordered(flag); });
    button.properties["enabled"]
        = boolProperty<Button>([](Button &b, bool flag) { b.setEnabled(flag); });
    button.properties["image"] = stringProperty<Button>(
        [](Button &b, const std::string &name) { b.setImage(Image::named(name)); });
    registerInterfaceClass(std::move(button));

    InterfaceClass progress
        = describe("ProgressIndicator", "View", coderFactory<ProgressIndicator>());
    progress.properties["style"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<ProgressIndicator *>(&object);
        const std::string *style = value.stringIf();
        // Unknown names are turned away here, which is why the choice below can take everything
        // other than "spinning" as the bar.
        if (!self || !style || (*style != "spinning" && *style != "bar"))
            return false;
        self->setStyle(*style == "spinning" ? ProgressIndicator::Style::Spinning
                                            : ProgressIndicator::Style::Bar);
        return true;
    };
    progress.properties["indeterminate"] = boolProperty<ProgressIndicator>(
        [](ProgressIndicator &p, bool flag) { p.setIndeterminate(flag); });
    progress.properties["displayedWhenStopped"] = boolProperty<ProgressIndicator>(
        [](ProgressIndicator &p, bool flag) { p.setDisplayedWhenStopped(flag); });
    registerInterfaceClass(std::move(progress));

    InterfaceClass textView = describe("TextView", "View", coderFactory<TextView>());
    textView.properties["editable"]
        = boolProperty<TextView>([](TextView &t, bool flag) { t.setEditable(flag); });
    textView.properties["string"]
        = stringProperty<TextView>([](TextView &t, const std::string &text) { t.setString(text); });
    registerInterfaceClass(std::move(textView));

    InterfaceClass scrollView = describe("ScrollView", "View", coderFactory<ScrollView>());
    scrollView.properties["hasVerticalScroller"] = boolProperty<ScrollView>(
        [](ScrollView &v, bool flag) { v.setHasVerticalScroller(flag); });
    // A scroll view shows one document, so a list of two views is refused instead of the last one
    // winning.
    scrollView.relations["documentView"] = oneChild<ScrollView, View>(
        [](ScrollView &s, const std::shared_ptr<View> &view) { s.setDocumentView(view); });
    registerInterfaceClass(std::move(scrollView));

    InterfaceClass table = describe("TableView", "View", coderFactory<TableView>());
    table.properties["rowHeight"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<TableView *>(&object);
        // A row height must be above zero; other values leave the table unchanged.
        if (!self || !value.isNumber() || value.toReal() <= 0)
            return false;
        self->setRowHeight(value.toReal());
        return true;
    };
    // False leaves the rows' background to the views below the table.
    table.properties["drawsBackground"] = boolProperty<TableView>([](TableView &t, bool flag) {
        // The flag becomes a colour or the absence of one: true sets white, false sets no
        // background colour. The explicit optional gives both branches of the conditional a common
        // type.
        t.setBackgroundColor(flag ? std::optional<Color>(Color::white()) : std::nullopt);
    });
    // The values of the platform's column autoresizing styles, 0 to 5.
    table.properties["columnAutoresizingStyle"] = [](Object &object, const pf::Value &value) {
        using Style = TableView::ColumnAutoresizingStyle;
        auto *self = dynamic_cast<TableView *>(&object);
        const auto style = value.integerIf();
        // The number is compared before the cast, so only values between the two named styles
        // become a Style: 0 and 5 pass, -1 and 6 are refused. The test relies on None staying the
        // lowest enumerator and FirstColumnOnly the highest.
        if (!self || !style || *style < static_cast<std::int64_t>(Style::None)
            || *style > static_cast<std::int64_t>(Style::FirstColumnOnly))
            return false;
        self->setColumnAutoresizingStyle(static_cast<Style>(*style));
        return true;
    };
    // Columns are added in the order of the list.
    table.relations["tableColumns"] = eachChild<TableView, TableColumn>(
        [](TableView &t, const std::shared_ptr<TableColumn> &column) { t.addTableColumn(column); });

    registerInterfaceClass(std::move(table));
    registerInterfaceClass(describe("TableCellView", "View", coderFactory<TableCellView>()));
    registerInterfaceClass(describe("TableRowView", "View", coderFactory<TableRowView>()));

    // Built without the coder, so identifier, width and bindings all arrive through the setters
    // below.
    InterfaceClass column
        = describe("TableColumn", {},
                   [](const Coder &) -> std::shared_ptr<Object> { return make<TableColumn>(); });
    column.properties["identifier"] = stringProperty<TableColumn>(
        [](TableColumn &c, const std::string &identifier) { c.setIdentifier(identifier); });
    column.properties["width"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<TableColumn *>(&object);
        if (!self || !value.isNumber() || value.toReal() <= 0)
            return false;
        self->setWidth(value.toReal());
        return true;
    };
    column.bindings["value"]
        = [](Object &object, const std::shared_ptr<Object> &target, const std::string &keyPath) {
              auto *self = dynamic_cast<TableColumn *>(&object);
              auto controller = std::dynamic_pointer_cast<ArrayController>(target);
              // "arrangedObjects.name" on an ArrayController binds the column to the key "name";
              // the bare "arrangedObjects" has no key for a cell to show and is refused.
              const std::string key = keyAfter(keyPath, "arrangedObjects.");
              if (!self || !controller || key.empty())
                  return false;
              self->bindValue(controller, key);
              return true;
          };
    column.bindings["textColor"]
        = [](Object &object, const std::shared_ptr<Object> &target, const std::string &keyPath) {
              auto *self = dynamic_cast<TableColumn *>(&object);
              const std::string key = keyAfter(keyPath, "arrangedObjects.");
              // The target has to be an ArrayController but is not handed on: bindTextColor gets
              // the key alone, while the controller reaches the column through the value binding.
              if (!self || !std::dynamic_pointer_cast<ArrayController>(target) || key.empty())
                  return false;
              self->bindTextColor(key);
              return true;
          };
    registerInterfaceClass(std::move(column));

    // Runs last, when View, the superclass of the collection view, the segmented control and the
    // pop-up button, is already registered.
    registerCollections();
}

// Covers the chain above the views: a window controller holds a window, the window a content view
// controller, and that controller a view or, for tabs, items with controllers of their own.
void registerControllers()
{
    InterfaceClass controller = describe("ViewController", {}, coderFactory<ViewController>());
    controller.properties["title"] = stringProperty<ViewController>(
        [](ViewController &c, const std::string &title) { c.setTitle(title); });
    // Exactly one root view is accepted, and it is handed over through setInterfaceFileView rather
    // than an ordinary view setter.
    controller.relations["view"] = oneChild<ViewController, View>(
        [](ViewController &c, const std::shared_ptr<View> &view) { c.setInterfaceFileView(view); });
    // Objects the controller keeps that are no views (array controllers).
    controller.relations["objects"] = [](Object &object, const Children &children) {
        // Only the address of this variable matters, as the key of the association. Being static,
        // it has the same address on every call, and no other object can share it.
        static const char key = 0;
        // The list holds shared pointers, so storing it with the controller keeps the objects
        // alive. They may be of any class, which is why nothing is cast or refused here.
        object.setAssociatedObject(&key, children);
        return true;
    };
    registerInterfaceClass(std::move(controller));

    // Its tabs come as TabViewItem children and are added in list order, one call for each.
    InterfaceClass tabs
        = describe("TabViewController", "ViewController", coderFactory<TabViewController>());
    tabs.relations["tabViewItems"] = eachChild<TabViewController, TabViewItem>(
        [](TabViewController &c, const std::shared_ptr<TabViewItem> &item) {
            c.addTabViewItem(item);
        });
    registerInterfaceClass(std::move(tabs));

    // Takes nothing from the coder; label, image and controller are set afterwards.
    InterfaceClass item = describe("TabViewItem", {}, [](const Coder &) -> std::shared_ptr<Object> {
        return make<TabViewItem>();
    });
    item.properties["identifier"] = stringProperty<TabViewItem>(
        [](TabViewItem &i, const std::string &identifier) { i.setIdentifier(identifier); });
    item.properties["label"] = stringProperty<TabViewItem>(
        [](TabViewItem &i, const std::string &label) { i.setLabel(label); });
    item.properties["image"] = stringProperty<TabViewItem>(
        [](TabViewItem &i, const std::string &name) { i.setImage(Image::named(name)); });
    // Each tab carries a single controller; a list with none or several is refused.
    item.relations["viewController"] = oneChild<TabViewItem, ViewController>(
        [](TabViewItem &i, const std::shared_ptr<ViewController> &controller) {
            i.setViewController(controller);
        });
    registerInterfaceClass(std::move(item));

    InterfaceClass window = describe("Window", {}, coderFactory<Window>());
    window.properties["title"]
        = stringProperty<Window>([](Window &w, const std::string &title) { w.setTitle(title); });
    window.properties["minSize"] = [](Object &object, const pf::Value &value) {
        auto *self = dynamic_cast<Window *>(&object);
        const pf::Array *size = value.arrayIf();
        // The same [width, height] form as the collection view's item sizes: two numbers, or the
        // window keeps its minimum.
        if (!self || !size || size->size() != 2 || !(*size)[0].isNumber() || !(*size)[1].isNumber())
            return false;
        self->setMinSize(QSizeF((*size)[0].toReal(), (*size)[1].toReal()));
        return true;
    };
    window.properties["frameAutosaveName"] = stringProperty<Window>(
        [](Window &w, const std::string &name) { w.setFrameAutosaveName(name); });
    // The child may be any class derived from ViewController, so a tab view controller can fill a
    // window too.
    window.relations["contentViewController"] = oneChild<Window, ViewController>(
        [](Window &w, const std::shared_ptr<ViewController> &controller) {
            w.setContentViewController(controller);
        });
    registerInterfaceClass(std::move(window));

    InterfaceClass windowController
        = describe("WindowController", {}, coderFactory<WindowController>());
    windowController.properties["windowFrameAutosaveName"] = stringProperty<WindowController>(
        [](WindowController &c, const std::string &name) { c.setWindowFrameAutosaveName(name); });
    // Takes one Window and passes it on through setInterfaceFileWindow.
    windowController.relations["window"] = oneChild<WindowController, Window>(
        [](WindowController &c, const std::shared_ptr<Window> &window) {
            c.setInterfaceFileWindow(window);
        });
    registerInterfaceClass(std::move(windowController));
}

// Menus nest through two relations: a menu's items are MenuItems, and an item's submenu is again a
// Menu, so the same two entries describe any depth.
void registerMenus()
{
    // The constructor wants a title, so it is read from the coder's values at once; the title
    // property below can still change it on an existing menu.
    InterfaceClass menu = describe("Menu", {}, [](const Coder &coder) -> std::shared_ptr<Object> {
        return make<Menu>(coder.values().get("title").toString());
    });
    menu.properties["title"]
        = stringProperty<Menu>([](Menu &m, const std::string &title) { m.setTitle(title); });
    // List order becomes menu order, separators included.
    menu.relations["items"] = eachChild<Menu, MenuItem>(
        [](Menu &m, const std::shared_ptr<MenuItem> &item) { m.addItem(item); });
    registerInterfaceClass(std::move(menu));

    InterfaceClass item = describe(
        "MenuItem", {}, [](const Coder &) -> std::shared_ptr<Object> { return make<MenuItem>(); });
    item.properties["title"] = stringProperty<MenuItem>(
        [](MenuItem &i, const std::string &title) { i.setTitle(title); });
    item.properties["keyEquivalent"] = stringProperty<MenuItem>(
        [](MenuItem &i, const std::string &key) { i.setKeyEquivalent(key); });
    item.properties["tag"] = integerProperty<MenuItem>(
        [](MenuItem &i, std::int64_t tag) { i.setTag(static_cast<long>(tag)); });
    // An item opens at most one submenu, hence the single-child form.
    item.relations["submenu"] = oneChild<MenuItem, Menu>(
        [](MenuItem &i, const std::shared_ptr<Menu> &submenu) { i.setSubmenu(submenu); });
    registerInterfaceClass(std::move(item));

    // A separator has its own class name because it is made by a different call, not by setting a
    // property on an ordinary item. The factory hands out what separatorItem returns.
    registerInterfaceClass(
        describe("SeparatorMenuItem", "MenuItem", [](const Coder &) -> std::shared_ptr<Object> {
            return MenuItem::separatorItem();
        }));
}

} // namespace

void registerStandardInterfaceClasses()
{
    // Repeated calls do nothing, and a call from a second thread waits until the first has
    // finished, so on return the classes are registered whichever caller did the work. If the body
    // throws, the flag stays unset and the next call starts again.
    static std::once_flag once;
    std::call_once(once, [] {
        registerViews();
        registerControllers();
        registerMenus();
        // These two add no classes: they install the ways a storyboard segue can show its
        // destination, so segues are ready together with the classes. The sheet's presenter is
        // stored under the name "sheet".
        Popover::registerSeguePresentation();
        Sheet::registerSeguePresentation();
    });
}

} // namespace pfui
