/*
 * Reads interface descriptions from JSON and builds live object trees from them. fromText parses
 * the text and has FileChecker compare it with the class registry; the InterfaceFile then keeps
 * the parsed values, which later builds point into. instantiate gives a top-level description to a
 * TreeBuilder, which makes the objects, connects them by name, and lastly joins children to
 * parents. The view of a nested controller may be left to a loader, which runs another TreeBuilder
 * over the same file and finds earlier objects through a shared map of weak pointers. Classes must
 * be registered before a file that uses them is read.
 */
#include "SegueTemplate.h"

#include <pf/Json.h>
#include <pf/Log.h>
#include <pf/Strings.h>
#include <pfui/Control.h>
#include <pfui/InterfaceClass.h>
#include <pfui/InterfaceFile.h>
#include <pfui/MenuItem.h>
#include <pfui/Responder.h>
#include <pfui/TableView.h>
#include <pfui/View.h>
#include <pfui/ViewController.h>

#include <QFile>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace pfui {

// --- Class registry ---------------------------------------------------------

namespace {

// The mutex guards the map, not the descriptions: these are const and shared, so a caller can go
// on reading one after the lock is released.
struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const InterfaceClass>> classes;
};

Registry &registry()
{
    // The instance is deliberately not deleted, so lookups still work while other static objects
    // are being destroyed at exit.
    static auto *instance = new Registry();
    return *instance;
}

// Bounds the walk up a superclass chain that a bad registration made cyclic.
constexpr int MaxClassDepth = 64;

} // namespace

void registerInterfaceClass(InterfaceClass description)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    // The name is copied first because the description is moved from in the next statement.
    // Registering a name again replaces the earlier description.
    const std::string name = description.name;
    r.classes[name] = std::make_shared<const InterfaceClass>(std::move(description));
}

// Gives null for an unknown name. The returned pointer shares ownership, so the description stays
// alive for the caller even if the name is registered anew.
std::shared_ptr<const InterfaceClass> interfaceClass(const std::string &name)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.classes.find(name);
    return it == r.classes.end() ? nullptr : it->second;
}

bool isInterfaceClassRegistered(const std::string &name)
{
    return interfaceClass(name) != nullptr;
}

// A class counts as its own ancestor. The comparison comes before the lookup, so an ancestor that
// is itself unregistered still matches when a registered class names it as its superclass.
bool interfaceClassInherits(const std::string &name, const std::string &ancestor)
{
    std::string current = name;
    for (int depth = 0; depth < MaxClassDepth && !current.empty(); ++depth) {
        if (current == ancestor)
            return true;
        auto description = interfaceClass(current);
        if (!description)
            return false;
        current = description->superclass;
    }
    return false;
}

namespace {

// Searches from the class itself upwards, so a subclass's setter hides one of the same name
// further up. Null means that the property was not found before the chain ended, met an
// unregistered class or reached the depth limit.
const InterfaceClass::PropertySetter *findProperty(const std::string &className,
                                                   const std::string &property)
{
    std::string current = className;
    for (int depth = 0; depth < MaxClassDepth && !current.empty(); ++depth) {
        auto description = interfaceClass(current);
        if (!description)
            return nullptr;
        // Registrations live until the process ends: the pointer stays good.
        if (auto it = description->properties.find(property); it != description->properties.end())
            return &it->second;
        current = description->superclass;
    }
    return nullptr;
}

// Relations are the keys that hold child objects, such as "view". The walk follows the same
// nearest-class-first order as findProperty, and a null result makes the key an unknown one to
// both the checker and the builder.
const InterfaceClass::RelationSetter *findRelation(const std::string &className,
                                                   const std::string &relation)
{
    std::string current = className;
    for (int depth = 0; depth < MaxClassDepth && !current.empty(); ++depth) {
        auto description = interfaceClass(current);
        if (!description)
            return nullptr;
        if (auto it = description->relations.find(relation); it != description->relations.end())
            return &it->second;
        current = description->superclass;
    }
    return nullptr;
}

// Looks up the setter that ties a named binding to a target and key path, with the same walk and
// the same meaning of null as findProperty.
const InterfaceClass::BindingSetter *findBinding(const std::string &className,
                                                 const std::string &binding)
{
    std::string current = className;
    for (int depth = 0; depth < MaxClassDepth && !current.empty(); ++depth) {
        auto description = interfaceClass(current);
        if (!description)
            return nullptr;
        if (auto it = description->bindings.find(binding); it != description->bindings.end())
            return &it->second;
        current = description->superclass;
    }
    return nullptr;
}

// Requirements add up along the superclass chain instead of hiding one another: the class's own
// come first, then those of its ancestors. An unregistered superclass ends the list but keeps what
// was gathered.
std::vector<std::string> requiredOutlets(const std::string &className)
{
    std::vector<std::string> outlets;
    std::string current = className;
    for (int depth = 0; depth < MaxClassDepth && !current.empty(); ++depth) {
        auto description = interfaceClass(current);
        if (!description)
            break;
        outlets.insert(outlets.end(), description->requiredOutlets.begin(),
                       description->requiredOutlets.end());
        current = description->superclass;
    }
    return outlets;
}

// Keys that describe the object itself. A key outside this set is taken for a relation holding
// children, so a new descriptive key must be added here or the checker will refuse it as unknown.
const std::set<std::string> &reservedKeys()
{
    static const std::set<std::string> keys
        = {"class",  "name",   "frame",    "properties",    "outlets",
           "action", "segues", "bindings", "viewPrototypes"};
    return keys;
}

// Derives the selector for an outlet: "table" becomes "settable:", and upper-casing the character
// at index 3 gives "setTable:". The name must not be empty, or index 3 would be the colon; the
// checker refuses empty outlet names.
std::string setterName(const std::string &outlet)
{
    // ASCII rules whatever the locale: in Turkish, "i" is not made "I".
    std::string name = "set" + outlet + ":";
    name.replace(3, 1, pf::str::asciiUpper(name.substr(3, 1)));
    return name;
}

// An unknown name gives nullopt, which the checker turns into an error. connectSegues relies on
// that and dereferences the result without testing it.
std::optional<RectEdge> edgeFromName(const std::string &name)
{
    static const std::map<std::string, RectEdge> edges = {{"minX", RectEdge::MinX},
                                                          {"minY", RectEdge::MinY},
                                                          {"maxX", RectEdge::MaxX},
                                                          {"maxY", RectEdge::MaxY}};
    auto it = edges.find(name);
    if (it == edges.end())
        return std::nullopt;
    return it->second;
}

} // namespace

// --- The file ---------------------------------------------------------------

struct InterfaceFile::Impl
{
    // Owns the parsed tree. The pointers in topLevel, and the description pointers that builders
    // and view loaders hold, lead into this value, so it must stay unchanged once the file has
    // been read.
    pf::Value root;
    // Holds the direct entries of "objects", which are the ones that can be instantiated by name
    // or serve as destinations.
    std::map<std::string, const pf::Dictionary *> topLevel;
    // Names at every depth, nested objects included, gathered by the checker to find duplicates.
    std::set<std::string> names;
};

InterfaceFile::InterfaceFile(std::string name) : m_name(std::move(name)), m_impl(new Impl)
{ }

InterfaceFile::~InterfaceFile() = default;

// Puts the file and, if known, the object in front of the message, for example: interface file
// "Main", object "ok": no "class". An empty object name leaves out the middle part.
pf::Error InterfaceFile::makeError(ErrorCode code, const std::string &objectName,
                                   const std::string &message) const
{
    std::string text = "interface file \"" + m_name + "\"";
    if (!objectName.empty())
        text += ", object \"" + objectName + "\"";
    text += ": " + message;
    return pf::Error(ErrorDomain, code, {{pf::kLocalizedDescriptionKey, text}});
}

std::shared_ptr<InterfaceFile> InterfaceFile::open(const std::string &name, pf::OptError &error)
{
    // A file does not change once read. Screens that take an item's
    // prototype from the program's main file open it again while the main
    // file is still held (its deferred views are built from it): they share
    // that reading instead of parsing the whole file once more each.
    static std::mutex openedMutex;
    // Weak pointers let a file go once its last user drops it; a later open then reads it again.
    static std::map<std::string, std::weak_ptr<InterfaceFile>> opened;
    {
        // The lock covers the lookup alone, so reading and parsing do not hold up other callers.
        // Two threads that both miss may each parse the file, and the one that stores last is
        // shared from then on.
        std::lock_guard lock(openedMutex);
        if (auto held = opened[name].lock())
            return held;
    }
    QFile file(QStringLiteral(":/interfaces/%1.json").arg(QString::fromStdString(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        // makeError is a member and there is no file yet, so a temporary one supplies the name for
        // the message.
        InterfaceFile probe(name);
        error = probe.makeError(NotFound, {}, "not among the program's resources");
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    auto read = fromText(
        name, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), error);
    // Failures are not stored: the entry keeps an empty weak pointer, and the next open tries the
    // resource again.
    if (read) {
        std::lock_guard lock(openedMutex);
        opened[name] = read;
    }
    return read;
}

namespace {

// Checks one object description and its children; fills the names seen.
class FileChecker
{
public:
    // The checker keeps references to the file, the name set and the error, so those must outlive
    // it. One checker serves a whole file, which lets names and destinations add up across the
    // top-level objects.
    FileChecker(const InterfaceFile &file, std::set<std::string> &names, pf::OptError &error)
        : m_file(file), m_names(names), m_error(error)
    { }

    // Goes depth first and stops at the first fault, with m_error set. The name is checked before
    // the rest because later messages quote it; until it is known, the parent's name has to do.
    // What passes here is what TreeBuilder takes for granted, such as children being dictionaries.
    bool check(const pf::Value &value, const std::string &parentName)
    {
        const pf::Dictionary *object = value.dictionaryIf();
        if (!object)
            return fail(InterfaceFile::Malformed, parentName,
                        "a child object is not a JSON object");
        const std::string *name = object->get("name").stringIf();
        if (!name || name->empty())
            return fail(InterfaceFile::Malformed, parentName, "a child object has no \"name\"");
        // Names must differ across the whole file, not just among siblings, because the builder
        // keeps its objects in a map by name and references carry no path.
        if (!m_names.insert(*name).second)
            return fail(InterfaceFile::DuplicateObject, *name, "the name is used twice");
        const std::string *className = object->get("class").stringIf();
        if (!className)
            return fail(InterfaceFile::Malformed, *name, "no \"class\"");
        if (!isInterfaceClassRegistered(*className))
            return fail(InterfaceFile::UnknownClass, *name, "unknown class \"" + *className + "\"");
        if (const pf::Value *frame = object->find("frame")) {
            const pf::Array *numbers = frame->arrayIf();
            // The size is tested first, so the loop cannot index past a short array. Whole numbers
            // and reals both pass; the signs and sizes of the numbers are not looked at.
            bool good = numbers && numbers->size() == 4;
            for (std::size_t i = 0; good && i < 4; ++i)
                good = (*numbers)[i].isInteger() || (*numbers)[i].isReal();
            if (!good)
                return fail(InterfaceFile::Malformed, *name,
                            "\"frame\" is not four numbers [x, y, width, height]");
        }
        if (const pf::Value *properties = object->find("properties")) {
            const pf::Dictionary *entries = properties->dictionaryIf();
            if (!entries)
                return fail(InterfaceFile::Malformed, *name, "\"properties\" is not an object");
            // This covers property names alone. Whether a value has the right form is known when
            // its setter runs on a real object, in TreeBuilder::make.
            for (const auto &[key, unused] : *entries)
                if (!findProperty(*className, key))
                    return fail(InterfaceFile::UnknownProperty, *name,
                                "unknown property \"" + key + "\" of class " + *className);
        }
        if (const pf::Value *outlets = object->find("outlets")) {
            const pf::Dictionary *entries = outlets->dictionaryIf();
            if (!entries)
                return fail(InterfaceFile::Malformed, *name, "\"outlets\" is not an object");
            // The target need not be in the file: it may come from the externals given at
            // instantiation, so whether it exists is left to connectOutlets.
            for (const auto &[key, target] : *entries)
                if (key.empty() || !target.stringIf())
                    return fail(InterfaceFile::Malformed, *name,
                                "outlet \"" + key + "\" does not name an object");
        }
        // Looked up again outside the block above, since a missing "outlets" key must also fail
        // when the class or an ancestor requires one.
        const pf::Dictionary *outlets = object->get("outlets").dictionaryIf();
        for (const std::string &required : requiredOutlets(*className))
            if (!outlets || !outlets->contains(required))
                return fail(InterfaceFile::UnknownOutlet, *name,
                            "outlet \"" + required + "\" of class " + *className
                                + " is not connected");
        // The selector is required but "target" is optional; without one, connectAction sets a
        // null target.
        if (const pf::Value *action = object->find("action")) {
            const std::string *selector = (*action)["selector"].stringIf();
            if (!selector || selector->empty())
                return fail(InterfaceFile::Malformed, *name, "\"action\" has no \"selector\"");
        }
        if (const pf::Value *segues = object->find("segues")) {
            if (!segues->arrayIf())
                return fail(InterfaceFile::Malformed, *name, "\"segues\" is not an array");
            for (const pf::Value &segue : *segues->arrayIf()) {
                if (!segue["identifier"].stringIf() || !segue["destination"].stringIf()
                    || !segue["kind"].stringIf())
                    return fail(InterfaceFile::Malformed, *name,
                                "a segue lacks \"identifier\", \"kind\" or \"destination\"");
                if (!segue["trigger"].isNull() && !segue["trigger"].stringIf())
                    return fail(InterfaceFile::Malformed, *name,
                                "a segue's \"trigger\" does not name a control");
                // An absent edge is fine and leaves the template's default; a given string must be
                // one that edgeFromName knows.
                if (const std::string *edge = segue["preferredEdge"].stringIf();
                    edge && !edgeFromName(*edge))
                    return fail(InterfaceFile::Malformed, *name,
                                "unknown preferred edge \"" + *edge + "\"");
                // The destination may stand later in the file, so the pair is noted here and
                // resolved by fromText after the last object has been checked.
                m_destinations.emplace_back(*name, *segue["destination"].stringIf());
            }
        }
        if (!checkBindings(*object, *name, *className))
            return false;
        if (const pf::Value *prototypes = object->find("viewPrototypes")) {
            const pf::Dictionary *entries = prototypes->dictionaryIf();
            // The class must be TableView or inherit from it, because connectPrototypes registers
            // the view factories on a table.
            if (!entries || !interfaceClassInherits(*className, "TableView"))
                return fail(InterfaceFile::Malformed, *name,
                            "\"viewPrototypes\" is not an object of a table view");
            for (const auto &[identifier, prototype] : *entries) {
                if (!prototype.stringIf())
                    return fail(InterfaceFile::Malformed, *name,
                                "view prototype \"" + identifier + "\" does not name an object");
                m_destinations.emplace_back(*name, *prototype.stringIf());
            }
        }
        // Whatever is not reserved must be a relation of the class. Its value is either an array
        // of objects or a single object, and both forms are checked recursively with this object
        // as the parent.
        for (const auto &[key, child] : *object) {
            if (reservedKeys().count(key))
                continue;
            if (!findRelation(*className, key))
                return fail(InterfaceFile::UnknownRelation, *name,
                            "unknown key \"" + key + "\" for class " + *className);
            if (const pf::Array *children = child.arrayIf()) {
                for (const pf::Value &each : *children)
                    if (!check(each, *name))
                        return false;
            } else if (!check(child, *name)) {
                return false;
            }
        }
        return true;
    }

    const std::vector<std::pair<std::string, std::string>> &destinations() const
    {
        return m_destinations;
    }

private:
    // Checks the form and the binding's name. Whether "to" names an object that exists is settled
    // in connectBindings, as it may be an external.
    bool checkBindings(const pf::Dictionary &object, const std::string &name,
                       const std::string &className)
    {
        const pf::Value *bindings = object.find("bindings");
        if (!bindings)
            return true;
        const pf::Dictionary *entries = bindings->dictionaryIf();
        if (!entries)
            return fail(InterfaceFile::Malformed, name, "\"bindings\" is not an object");
        for (const auto &[binding, link] : *entries) {
            if (!findBinding(className, binding))
                return fail(InterfaceFile::UnknownProperty, name,
                            "unknown binding \"" + binding + "\" of class " + className);
            if (!link["to"].stringIf() || !link["keyPath"].stringIf())
                return fail(InterfaceFile::Malformed, name,
                            "binding \"" + binding + "\" lacks \"to\" or \"keyPath\"");
        }
        return true;
    }

    // Returns false so that callers can report and leave in one statement.
    bool fail(InterfaceFile::ErrorCode code, const std::string &objectName,
              const std::string &message)
    {
        m_error = m_file.makeError(code, objectName, message);
        return false;
    }

    const InterfaceFile &m_file;
    std::set<std::string> &m_names;
    pf::OptError &m_error;
    // Pairs of the referring object's name and the top-level name it needs; the first serves the
    // error message.
    std::vector<std::pair<std::string, std::string>> m_destinations;
};

} // namespace

// Parses and checks the whole text before returning a file, so a non-null result has passed the
// checker and its destinations are known to exist. On failure the result is null and error says
// why.
std::shared_ptr<InterfaceFile> InterfaceFile::fromText(const std::string &name,
                                                       std::string_view json, pf::OptError &error)
{
    // The checker refuses unregistered classes, so the standard ones have to be in the registry
    // before it runs.
    registerStandardInterfaceClasses();
    std::shared_ptr<InterfaceFile> file(new InterfaceFile(name));
    pf::OptError parseError;
    auto root = pf::json::parse(json, 0, &parseError);
    if (!root || !root->dictionaryIf()) {
        error = file->makeError(
            Malformed, {},
            "not a JSON object"
                + (parseError ? " (" + parseError->localizedDescription() + ")" : std::string()));
        return nullptr;
    }
    // The value moves to its final place before pointers into it are taken; the checks and
    // topLevel below all work on this stored copy.
    file->m_impl->root = std::move(*root);
    const pf::Value &top = file->m_impl->root;
    const pf::Array *objects = top["objects"].arrayIf();
    if (!objects) {
        error = file->makeError(Malformed, {}, "no \"objects\" array");
        return nullptr;
    }
    FileChecker checker(*file, file->m_impl->names, error);
    for (const pf::Value &object : *objects) {
        if (!checker.check(object, {}))
            return nullptr;
        // Runs after the check has passed, so the name is a non-empty string and the dictionary
        // pointer is not null.
        file->m_impl->topLevel[object["name"].toString()] = object.dictionaryIf();
    }
    // This has to follow the loop above: a segue in the first object may lead to the last one,
    // which is not in topLevel until the loop ends.
    for (const auto &[source, destination] : checker.destinations())
        if (!file->hasTopLevelObject(destination)) {
            error = file->makeError(MissingObject, source,
                                    "segue destination \"" + destination
                                        + "\" is not a top-level object");
            return nullptr;
        }
    // The key is optional. When present, it must be a string that names a top-level object,
    // otherwise the file is refused.
    if (const pf::Value *initial = top.dictionaryIf()->find("initialObject")) {
        const std::string *initialName = initial->stringIf();
        if (!initialName || !file->hasTopLevelObject(*initialName)) {
            error = file->makeError(MissingObject, initialName ? *initialName : std::string(),
                                    "the initial object is not a top-level object");
            return nullptr;
        }
        file->m_initialObject = *initialName;
    }
    return file;
}

// A nested object does not count, even though its name is in the file's set of names.
bool InterfaceFile::hasTopLevelObject(const std::string &objectName) const
{
    return m_impl->topLevel.count(objectName) != 0;
}

namespace {

// The objects a tree's earlier builds made, by name, for the views built
// later: not owned, so that a controller waiting to load its view keeps no
// object of its tree alive.
using KnownObjects = std::map<std::string, std::weak_ptr<Object>>;

// Every name an object's outlets, action, bindings and segues refer to.
std::vector<std::string> referencedNames(const pf::Dictionary &description)
{
    std::vector<std::string> names;
    if (const pf::Dictionary *outlets = description.get("outlets").dictionaryIf())
        for (const auto &[outlet, target] : *outlets)
            names.push_back(target.toString());
    if (const pf::Value *action = description.find("action"))
        if (const std::string *target = (*action)["target"].stringIf())
            names.push_back(*target);
    if (const pf::Dictionary *bindings = description.get("bindings").dictionaryIf())
        for (const auto &[binding, link] : *bindings)
            names.push_back(link["to"].toString());
    // A segue's destination is left out: it is stored in the template by name and not looked up in
    // the tree, so it gives no reason to make a view early.
    if (const pf::Array *segues = description.get("segues").arrayIf())
        for (const pf::Value &segue : *segues)
            for (const char *key : {"anchor", "trigger"})
                if (const std::string *target = segue[key].stringIf())
                    names.push_back(*target);
    return names;
}

// Calls `visit` for the description and every object description below it.
template<typename Visit>
void forEachDescription(const pf::Dictionary &description, const Visit &visit)
{
    // The parent is visited before its children. Reserved keys are skipped below, so the
    // dictionaries under "properties" or "outlets" are not taken for objects.
    visit(description);
    for (const auto &[key, child] : description) {
        if (reservedKeys().count(key))
            continue;
        if (const pf::Array *many = child.arrayIf()) {
            for (const pf::Value &each : *many)
                if (const pf::Dictionary *object = each.dictionaryIf())
                    forEachDescription(*object, visit);
        } else if (const pf::Dictionary *object = child.dictionaryIf()) {
            forEachDescription(*object, visit);
        }
    }
}

// Makes one tree, then connects outlets, actions and segues by name.
//
// A view controller's view is made when the controller first needs it, as
// a screen that is never shown costs nothing: the builder keeps the view's
// description with the controller, unless an object outside that view and
// other than the controller refers to one inside it. The controller's
// outlets, bindings and segues that refer into its view are connected when
// the view is made, before the controller hears that it loaded.
class TreeBuilder
{
public:
    // A first build starts with an empty map of known objects; a view loader passes on the map of
    // the build that created it, so that the deferred view can refer to objects made earlier.
    TreeBuilder(InterfaceFile &file, const InterfaceFile::Externals &externals, pf::OptError &error,
                std::shared_ptr<KnownObjects> known = std::make_shared<KnownObjects>())
        : m_file(file), m_externals(externals), m_error(error), m_known(std::move(known))
    { }

    // The order matters. References are counted before make, because deferView consults them;
    // connecting waits until the objects exist, because outlets may point forwards; joining comes
    // last. A failed step gives null, and the partly built tree is released with the builder.
    std::shared_ptr<Object> build(const pf::Dictionary &description)
    {
        noteReferences(description);
        m_root = &description;
        auto root = make(description);
        if (!root || !connect() || !join())
            return nullptr;
        return root;
    }

    // Makes a controller's view that the tree's build left for later.
    // `inside` names the objects of the view.
    std::shared_ptr<View> buildDeferredView(const pf::Dictionary &viewDescription,
                                            const std::set<std::string> &inside,
                                            const std::string &controllerName,
                                            const pf::Dictionary &controllerDescription)
    {
        // m_root stays null in this kind of build, so controllers nested inside the view can have
        // their own views deferred in turn.
        noteReferences(viewDescription);
        // A view inside that the controller refers to cannot wait further.
        for (const std::string &target : referencedNames(controllerDescription))
            m_referrers[target].insert(controllerName);
        auto view = std::dynamic_pointer_cast<View>(make(viewDescription));
        // When make fails it has set the error already. A null view without an error means that an
        // object was made but is not a View.
        if (!view)
            return m_error ? nullptr : failedView(controllerName);
        // The controller belongs to an earlier build, so find gets it from the known objects. It
        // can be null if the controller has gone since, which the test below catches.
        const Made controller {&controllerDescription, find(controllerName)};
        // The counterpart of the filter in connect: the first build connected what lies outside
        // the view, and this one takes the names inside it, so that no outlet or binding is
        // connected twice.
        const auto intoView = [&inside](const std::string &target) {
            return inside.count(target) != 0;
        };
        // The view's own objects are connected first, then the controller's references into them.
        // Segues are stored as one list, so the whole list was held back if one anchor or trigger
        // lies inside the view, and it is connected here.
        if (!controller.object || !connect()
            || !connectOutlets(controllerName, controller, intoView)
            || !connectBindings(controllerName, controller, intoView)
            || (segueUsesAny(controllerDescription, inside)
                && !connectSegues(controllerName, controller))
            || !join())
            return nullptr;
        return view;
    }

private:
    // A parent with the children of one key, kept until join. The strong pointers keep the
    // children alive while no parent holds them yet.
    struct Relation
    {
        std::shared_ptr<Object> parent;
        std::string parentName;
        std::string key;
        const InterfaceClass::RelationSetter *setter;
        std::vector<std::shared_ptr<Object>> children;
    };

    // Pairs an object with the description it came from, which the connecting steps read again.
    // The description belongs to the file.
    struct Made
    {
        const pf::Dictionary *description;
        std::shared_ptr<Object> object;
    };

    // Makes the object through its class's factory, applies its properties, then makes its
    // children recursively. Nothing is connected or joined here; the method fills m_made and
    // m_relations for the later steps. Null means failure, with the error set.
    std::shared_ptr<Object> make(const pf::Dictionary &description)
    {
        const std::string name = description.get("name").toString();
        const std::string className = description.get("class").toString();
        auto registration = interfaceClass(className);
        // A class can be registered without a factory, for instance to serve as a superclass. The
        // checker lets it pass, and making an object of it fails here.
        if (!registration || !registration->factory)
            return fail(InterfaceFile::UnknownClass, name,
                        "class " + className + " cannot be made from an interface file");
        Coder coder;
        if (const pf::Array *frame = description.get("frame").arrayIf())
            coder.setFrame(QRectF((*frame)[0].toReal(), (*frame)[1].toReal(), (*frame)[2].toReal(),
                                  (*frame)[3].toReal()));
        const pf::Dictionary *properties = description.get("properties").dictionaryIf();
        // The factory sees the raw property values through the coder, and the setters below apply
        // them again to the finished object, where a value of the wrong form is reported.
        if (properties)
            for (const auto &[key, value] : *properties)
                coder.setValue(key, value);
        coder.setValue("name", name);
        auto object = registration->factory(coder);
        if (!object)
            return fail(InterfaceFile::WrongClass, name, "the class made no object");
        if (properties) {
            for (const auto &[key, value] : *properties) {
                const auto *setter = findProperty(className, key);
                if (!setter)
                    return fail(InterfaceFile::UnknownProperty, name,
                                "unknown property \"" + key + "\" of class " + className);
                if (!(*setter)(*object, value))
                    return fail(InterfaceFile::WrongClass, name,
                                "property \"" + key + "\" has a value of the wrong form");
            }
        }
        // Recorded by name for find and connect. This also keeps the object alive until the
        // builder is done.
        m_made[name] = Made {&description, object};
        for (const auto &[key, child] : description) {
            if (reservedKeys().count(key))
                continue;
            const auto *relation = findRelation(className, key);
            if (!relation)
                return fail(InterfaceFile::UnknownRelation, name,
                            "unknown key \"" + key + "\" for class " + className);
            // A deferred view gets no relation, because the loader will hand it to the controller
            // itself. Its objects are then absent from m_made during this build.
            if (key == "view" && deferView(object, name, description, child))
                continue;
            std::vector<std::shared_ptr<Object>> children;
            // The dereference relies on the checker having refused children that are not
            // dictionaries. A null child is appended too, but the false result makes the caller
            // drop the list.
            auto add = [&](const pf::Value &each) {
                auto made = make(*each.dictionaryIf());
                children.push_back(made);
                return made != nullptr;
            };
            if (const pf::Array *many = child.arrayIf()) {
                for (const pf::Value &each : *many)
                    if (!add(each))
                        return nullptr;
            } else if (!add(child)) {
                return nullptr;
            }
            // Added after the children were made, so their own relations come earlier in the
            // vector. For a window holding a box that holds a button, the box receives its button
            // before the window receives the box.
            m_relations.push_back(Relation {object, name, key, relation, std::move(children)});
        }
        return object;
    }

    // The tree being built wins over the caller's externals, and those win over objects of earlier
    // builds. A known object that has been destroyed gives null, the same as an unknown name.
    std::shared_ptr<Object> find(const std::string &name) const
    {
        if (auto it = m_made.find(name); it != m_made.end())
            return it->second.object;
        if (auto it = m_externals.find(name); it != m_externals.end())
            return it->second;
        if (auto it = m_known->find(name); it != m_known->end())
            return it->second.lock();
        return nullptr;
    }

    using NameFilter = std::function<bool(const std::string &)>;

    bool connect()
    {
        // The map is sorted, so objects are connected in the order of their names, not of the
        // file. Setters called from here cannot count on another object having been connected
        // before.
        for (const auto &[name, made] : m_made) {
            // A controller whose view waits connects what refers into the
            // view with the view.
            const auto deferred = m_deferredNames.find(name);
            // Lets a target through unless it lies in this controller's deferred view. For an
            // object without a deferred view, that is every target.
            const NameFilter outside = [&](const std::string &target) {
                return deferred == m_deferredNames.end() || deferred->second.count(target) == 0;
            };
            // A single anchor or trigger inside the waiting view holds back the whole segue list,
            // since connectSegues stores the list in one piece.
            const bool seguesWait = deferred != m_deferredNames.end()
                && segueUsesAny(*made.description, deferred->second);
            if (!connectOutlets(name, made, outside) || !connectAction(name, made)
                || (!seguesWait && !connectSegues(name, made))
                || !connectBindings(name, made, outside) || !connectPrototypes(name, made))
                return false;
        }
        // Published after the connections have succeeded and before join, because joining can load
        // a deferred view whose loader looks up these names.
        for (const auto &[name, made] : m_made)
            (*m_known)[name] = made.object;
        return true;
    }

    // Children join their parents last, innermost first: joining may load
    // views (a window shows its content controller's view), whose
    // controllers then find their outlets connected.
    bool join()
    {
        for (const auto &pending : m_relations)
            if (!(*pending.setter)(*pending.parent, pending.children))
                return failed(InterfaceFile::WrongClass, pending.parentName,
                              "\"" + pending.key + "\" holds an object of the wrong class");
        return true;
    }

    // Includes the name of the described object itself, so an outlet to the controller's view
    // counts as a reference into it.
    static std::set<std::string> namesIn(const pf::Dictionary &description)
    {
        std::set<std::string> names;
        forEachDescription(description, [&names](const pf::Dictionary &object) {
            names.insert(object.get("name").toString());
        });
        return names;
    }

    // Looks at the same two keys as referencedNames does for segues; a destination does not make a
    // segue wait.
    static bool segueUsesAny(const pf::Dictionary &description, const std::set<std::string> &names)
    {
        if (const pf::Array *segues = description.get("segues").arrayIf())
            for (const pf::Value &segue : *segues)
                for (const char *key : {"anchor", "trigger"})
                    if (const std::string *target = segue[key].stringIf();
                        target && names.count(*target))
                        return true;
        return false;
    }

    // Who refers to each name in the tree, for deciding which views can wait.
    void noteReferences(const pf::Dictionary &root)
    {
        // Sources are kept by name in a set, so several references from one object count once. An
        // object that refers to itself is listed as its own referrer.
        forEachDescription(root, [this](const pf::Dictionary &object) {
            const std::string source = object.get("name").toString();
            for (const std::string &target : referencedNames(object))
                m_referrers[target].insert(source);
        });
    }

    // Leaves the controller's view for its first use when nothing else in
    // the tree refers into the view.
    bool deferView(const std::shared_ptr<Object> &object, const std::string &name,
                   const pf::Dictionary &description, const pf::Value &child)
    {
        // The controller asked for by name makes its view at once, and its
        // faults show in the instantiation.
        auto controller = std::dynamic_pointer_cast<ViewController>(object);
        const pf::Dictionary *viewDescription = child.dictionaryIf();
        // A false result tells make to build the child now. That holds for objects that are not
        // view controllers, for a "view" that is not a dictionary, and for the root of the build.
        if (!controller || !viewDescription || &description == m_root)
            return false;
        std::set<std::string> inside = namesIn(*viewDescription);
        for (const std::string &target : inside) {
            const auto referrers = m_referrers.find(target);
            if (referrers == m_referrers.end())
                continue;
            // References from the controller or from within the view can wait along with it. If
            // the controller "editor" has "save" in its view and a sibling "toolbar" has an outlet
            // to "save", the source "toolbar" is neither, so the view is made at once.
            for (const std::string &source : referrers->second)
                if (source != name && inside.count(source) == 0)
                    return false;
        }
        // The set is passed by copy here because the next statement moves it into m_deferredNames,
        // where connect will look for it.
        controller->setInterfaceFileViewLoader(
            makeViewLoader(controller, name, description, *viewDescription, inside));
        m_deferredNames[name] = std::move(inside);
        return true;
    }

    std::function<std::shared_ptr<View>()>
    makeViewLoader(const std::shared_ptr<ViewController> &controller, const std::string &name,
                   const pf::Dictionary &description, const pf::Dictionary &viewDescription,
                   std::set<std::string> inside)
    {
        // Weak copies, so that a view that is still waiting does not keep the caller's objects
        // alive.
        std::map<std::string, std::weak_ptr<Object>> externals(m_externals.begin(),
                                                               m_externals.end());
        // Holding the file strongly keeps its parsed tree in place, which the two description
        // pointers lead into. The controller is held weakly because it owns this loader, and a
        // strong pointer would form a cycle.
        return [file = m_file.shared_from_this(), known = m_known, externals = std::move(externals),
                weakController = std::weak_ptr(controller), name, description = &description,
                viewDescription = &viewDescription, inside = std::move(inside)]() {
            if (weakController.expired())
                return std::shared_ptr<View>();
            InterfaceFile::Externals held;
            // Externals that have been destroyed are left out. A reference to one of them then
            // fails in find, unless a known object has that name.
            for (const auto &[externalName, object] : externals)
                if (auto strong = object.lock())
                    held[externalName] = strong;
            // The builder keeps references to held and error, so both are declared before it and
            // live until it is destroyed.
            pf::OptError error;
            TreeBuilder builder(*file, held, error, known);
            auto view = builder.buildDeferredView(*viewDescription, inside, name, *description);
            // The loader's signature has no place for an error, so the fault goes to the log and
            // the caller receives a null view.
            if (!view)
                pf::log::error("InterfaceFile", "the view of \"%s\": %s", name.c_str(),
                               error ? error->localizedDescription().c_str() : "not made");
            return view;
        };
    }

    // Exists so that buildDeferredView can report the fault and return a null pointer of the View
    // type within one expression.
    std::shared_ptr<View> failedView(const std::string &controllerName)
    {
        failed(InterfaceFile::WrongClass, controllerName, "the controller's view is no view");
        return nullptr;
    }

    // Sets each wanted outlet by sending the owner its setter selector. Targets that the filter
    // turns away are skipped without error, since another pass takes care of them.
    bool connectOutlets(const std::string &name, const Made &made, const NameFilter &wanted)
    {
        const pf::Dictionary *outlets = made.description->get("outlets").dictionaryIf();
        if (!outlets)
            return true;
        // An owner that is no Responder is an error just when a wanted outlet exists; with nothing
        // to connect, the null pointer does no harm.
        auto *owner = dynamic_cast<Responder *>(made.object.get());
        for (const auto &[outlet, targetName] : *outlets) {
            if (!wanted(targetName.toString()))
                continue;
            auto target = find(targetName.toString());
            if (!target)
                return failed(InterfaceFile::MissingObject, name,
                              "outlet \"" + outlet + "\" names \"" + targetName.toString()
                                  + "\", which the file does not have");
            const std::string setter = setterName(outlet);
            if (!owner || !owner->respondsToSelector(setter))
                return failed(InterfaceFile::UnknownOutlet, name,
                              "unknown outlet \"" + outlet + "\"");
            auto answer = owner->perform(setter, {target});
            // A setter may answer with a bool, where false means that it refused the target's
            // type. No answer, or one of another type, counts as accepted.
            const bool *accepted = answer ? std::any_cast<bool>(&*answer) : nullptr;
            if (accepted && !*accepted)
                return failed(InterfaceFile::WrongClass, name,
                              "outlet \"" + outlet + "\" cannot hold \"" + targetName.toString()
                                  + "\"");
        }
        return true;
    }

    bool connectAction(const std::string &name, const Made &made)
    {
        const pf::Value *action = made.description->find("action");
        if (!action)
            return true;
        const std::string selector = (*action)["selector"].toString();
        std::shared_ptr<Responder> target;
        // Without a "target" key the pointer stays null and is passed on as it is. A target that
        // is named but missing, or no Responder, is an error.
        if (const std::string *targetName = (*action)["target"].stringIf()) {
            target = std::dynamic_pointer_cast<Responder>(find(*targetName));
            if (!target)
                return failed(InterfaceFile::MissingObject, name,
                              "action target \"" + *targetName
                                  + "\" is not a responder of the file or the program");
        }
        // Control and MenuItem are tried in turn, as the two kinds of object that take an action
        // here. Another class with an "action" key passes the checker and fails at this point.
        if (auto *control = dynamic_cast<Control *>(made.object.get())) {
            control->setAction(selector);
            control->setTarget(target);
        } else if (auto *item = dynamic_cast<MenuItem *>(made.object.get())) {
            item->setAction(selector);
            item->setTarget(target);
        } else {
            return failed(InterfaceFile::WrongClass, name,
                          "only controls and menu items have an action");
        }
        return true;
    }

    // Uses the same filter as the outlets, so a binding into a deferred view waits for that view.
    // The binding's setter decides whether the target can be followed at the key path, and a false
    // result becomes an error.
    bool connectBindings(const std::string &name, const Made &made, const NameFilter &wanted)
    {
        const pf::Dictionary *bindings = made.description->get("bindings").dictionaryIf();
        if (!bindings)
            return true;
        const std::string className = made.description->get("class").toString();
        for (const auto &[binding, link] : *bindings) {
            const std::string targetName = link["to"].toString();
            if (!wanted(targetName))
                continue;
            auto target = find(targetName);
            if (!target)
                return failed(InterfaceFile::MissingObject, name,
                              "binding \"" + binding + "\" names \"" + targetName
                                  + "\", which the file does not have");
            const auto *setter = findBinding(className, binding);
            if (!setter || !(*setter)(*made.object, target, link["keyPath"].toString()))
                return failed(InterfaceFile::WrongClass, name,
                              "binding \"" + binding + "\" cannot follow \"" + targetName
                                  + "\" at \"" + link["keyPath"].toString() + "\"");
        }
        return true;
    }

    bool connectPrototypes(const std::string &name, const Made &made)
    {
        const pf::Dictionary *prototypes = made.description->get("viewPrototypes").dictionaryIf();
        if (!prototypes)
            return true;
        auto *table = dynamic_cast<TableView *>(made.object.get());
        if (!table)
            return failed(InterfaceFile::WrongClass, name, "only tables have view prototypes");
        // The table keeps the file for as long as it makes views.
        std::shared_ptr<InterfaceFile> file = m_file.shared_from_this();
        for (const auto &[identifier, prototype] : *prototypes) {
            const std::string objectName = prototype.toString();
            // Each call of the factory instantiates the top-level object afresh, so rows do not
            // share a view. No externals are passed, so a prototype can refer just to objects of
            // its own tree. Faults are logged, because the table receives nothing but the view.
            table->registerViewFactory(identifier, [file, objectName]() {
                pf::OptError error;
                auto view = file->instantiateAs<View>(objectName, error);
                if (!view)
                    pf::log::error("InterfaceFile", "view prototype \"%s\": %s", objectName.c_str(),
                                   error ? error->localizedDescription().c_str() : "not a view");
                return view;
            });
        }
        return true;
    }

    // A press of the control runs the segue, the control its sender.
    static void triggerSegue(Control &trigger, const std::string &identifier, const Made &made)
    {
        // The control can be part of the controller's own view, so a strong pointer in its handler
        // could keep both alive for good. If the controller has gone, a press does nothing.
        std::weak_ptr<ViewController> source
            = std::dynamic_pointer_cast<ViewController>(made.object);
        trigger.setActionHandler([source, identifier](Control &control) {
            if (auto controller = source.lock())
                controller->performSegueWithIdentifier(identifier, control.sharedAs<Object>());
        });
    }

    // Turns the controller's segue descriptions into templates and attaches them to it in one go
    // at the end. A fault on the way leaves the controller without the new list, although triggers
    // handled before it already have their handlers.
    bool connectSegues(const std::string &name, const Made &made)
    {
        const pf::Array *segues = made.description->get("segues").arrayIf();
        if (!segues)
            return true;
        if (!dynamic_cast<ViewController *>(made.object.get()))
            return failed(InterfaceFile::WrongClass, name, "only view controllers start segues");
        SegueTemplates templates;
        for (const pf::Value &segue : *segues) {
            SegueTemplate entry;
            entry.identifier = segue["identifier"].toString();
            entry.kind = segue["kind"].toString();
            entry.destination = segue["destination"].toString();
            // Dereferenced without a test because the checker has refused unknown edge names.
            if (const std::string *edge = segue["preferredEdge"].stringIf())
                entry.preferredEdge = *edgeFromName(*edge);
            if (const std::string *anchorName = segue["anchor"].stringIf()) {
                auto anchor = std::dynamic_pointer_cast<View>(find(*anchorName));
                if (!anchor)
                    return failed(InterfaceFile::MissingObject, name,
                                  "segue anchor \"" + *anchorName + "\" is not a view of the file");
                entry.anchor = anchor;
            }
            // A trigger is optional; a segue without one gets no handler here and is stored as a
            // template like the rest.
            if (const std::string *triggerName = segue["trigger"].stringIf()) {
                auto trigger = std::dynamic_pointer_cast<Control>(find(*triggerName));
                if (!trigger)
                    return failed(InterfaceFile::WrongClass, name,
                                  "segue trigger \"" + *triggerName
                                      + "\" is not a control of the file");
                triggerSegue(*trigger, entry.identifier, made);
                // An anchor given in the file wins. Without one the trigger serves as the anchor,
                // so a segue started by a button is placed at that button.
                if (segue["anchor"].isNull())
                    entry.anchor = trigger;
            }
            // The template carries the file, along with the externals below, because the
            // destination is recorded by name and has to be looked up there later.
            entry.file = m_file.shared_from_this();
            for (const auto &[externalName, object] : m_externals)
                entry.externals[externalName] = object;
            templates.push_back(std::move(entry));
        }
        made.object->setAssociatedObject(segueTemplatesKey(), std::move(templates));
        return true;
    }

    // The counterpart of failed for methods that return an object: it records the error and gives
    // null.
    std::shared_ptr<Object> fail(InterfaceFile::ErrorCode code, const std::string &name,
                                 const std::string &message)
    {
        failed(code, name, message);
        return nullptr;
    }
    bool failed(InterfaceFile::ErrorCode code, const std::string &name, const std::string &message)
    {
        // The first error is kept. When a fault deep in the tree makes the outer steps fail as
        // well, the message still names the object where it began.
        if (!m_error)
            m_error = m_file.makeError(code, name, message);
        return false;
    }

    // This and the next two members are references to what the caller holds, so a builder must not
    // outlive the call that made it. Whatever runs later captures shared or weak pointers instead.
    InterfaceFile &m_file;
    const InterfaceFile::Externals &m_externals;
    pf::OptError &m_error;
    // Shared with the view loaders that this build leaves behind, so names published by one build
    // can be found by the deferred ones after it.
    std::shared_ptr<KnownObjects> m_known;
    // The description that build was asked for, compared by address in deferView so that the root
    // controller's view is made at once.
    const pf::Dictionary *m_root = nullptr;
    // Objects of this build alone. They are held strongly, so an object that no parent has taken
    // yet survives until the builder ends.
    std::map<std::string, Made> m_made;
    std::vector<Relation> m_relations;
    // From a target's name to the names of the objects that refer to it. It must be filled before
    // make runs, as deferView reads it there.
    std::map<std::string, std::set<std::string>> m_referrers;
    // For each controller whose view waits, the names inside that view.
    std::map<std::string, std::set<std::string>> m_deferredNames;
};

} // namespace

// Builds a new tree at each call, so two calls with one name give separate objects. Names that the
// tree does not contain are looked up in externals. The file has to be owned by a shared_ptr,
// because segues, prototypes and view loaders take a share in it.
std::shared_ptr<Object> InterfaceFile::instantiate(const std::string &objectName,
                                                   pf::OptError &error, const Externals &externals)
{
    auto it = m_impl->topLevel.find(objectName);
    if (it == m_impl->topLevel.end()) {
        error = makeError(MissingObject, objectName, "no top-level object of that name");
        return nullptr;
    }
    TreeBuilder builder(*this, externals, error);
    return builder.build(*it->second);
}

} // namespace pfui
