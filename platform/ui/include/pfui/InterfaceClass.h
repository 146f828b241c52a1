#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Coder.h>
#include <pfui/Object.h>

#include <pf/Value.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pfui {

// How the interface-file loader makes and fills the objects of one class.
// Properties and relations are looked up in the class and then in its
// superclass chain, so a subclass registers only what it adds.
//
// - factory: makes the object from a Coder carrying the file's frame and
//   properties; none for a class the file may not name itself.
// - properties: named values ("title": "Ping"); the setter answers false
//   when the value has the wrong form.
// - relations: named child objects ("subviews", "viewController"); the
//   setter gets them in file order and answers false when one is of the
//   wrong class.
// - bindings: named links to a key path of another object of the file
//   ("value": {"to": "ResponsesController", "keyPath": "arrangedObjects.label"});
//   the setter answers false when the target or key path does not fit.
// Outlets are not registered here: the loader sends "set<Outlet>:" through
// the owner's table of named operations (Responder::classMethodTable()).
struct InterfaceClass
{
    using Factory = std::function<std::shared_ptr<Object>(const Coder &coder)>;
    using PropertySetter = std::function<bool(Object &object, const pf::Value &value)>;
    using RelationSetter
        = std::function<bool(Object &object, const std::vector<std::shared_ptr<Object>> &children)>;
    using BindingSetter = std::function<bool(Object &object, const std::shared_ptr<Object> &target,
                                             const std::string &keyPath)>;

    std::string name;
    std::string superclass;
    Factory factory;
    std::map<std::string, PropertySetter> properties;
    std::map<std::string, RelationSetter> relations;
    std::map<std::string, BindingSetter> bindings;
    // Outlets every object of the class must have connected.
    std::vector<std::string> requiredOutlets;
};

// Registers (or replaces) a class. Thread-safe.
PFUI_EXPORT void registerInterfaceClass(InterfaceClass description);
PFUI_EXPORT bool isInterfaceClassRegistered(const std::string &name);
// The registration of the name, or nullptr.
PFUI_EXPORT std::shared_ptr<const InterfaceClass> interfaceClass(const std::string &name);
// Whether `name` is `ancestor` or inherits from it by registration.
PFUI_EXPORT bool interfaceClassInherits(const std::string &name, const std::string &ancestor);
// Registers the platform's own classes (View, Window, Menu, ...); the
// loader does it before it reads its first file. Idempotent.
PFUI_EXPORT void registerStandardInterfaceClasses();

// A class made with make<T>(coder) and nothing else of its own: the usual
// registration of a view controller subclass, whose outlets go through its
// table of named operations.
template<typename T>
void registerInterfaceSubclass(const std::string &name, const std::string &superclass)
{
    InterfaceClass description;
    description.name = name;
    description.superclass = superclass;
    description.factory = [](const Coder &coder) -> std::shared_ptr<Object> {
        return make<T>(coder);
    };
    registerInterfaceClass(std::move(description));
}

} // namespace pfui
