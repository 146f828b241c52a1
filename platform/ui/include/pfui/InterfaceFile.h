#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>

#include <pf/Error.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pfui {

// One interface file of the program: JSON kept in the Qt resources under
// ":/interfaces/<name>.json". It describes named top-level objects (a
// window, a menu, a popover's controller), each a tree of objects:
//
//   { "initialObject": "MainWindow",
//     "objects": [ { "name": "MainWindow", "class": "Window",
//                    "frame": [x, y, width, height],
//                    "properties": { "title": "Corvane" },
//                    "outlets": { "searchField": "PingSearchField" },
//                    "action": { "target": "AppDelegate", "selector": "refreshAction:" },
//                    "bindings": { "value": { "to": "<object name>",
//                                             "keyPath": "arrangedObjects.label" } },
//                    "viewPrototypes": { "<identifier>": "<top-level name>" },
//                    "segues": [ { "identifier": "...", "kind": "popover",
//                                  "destination": "<top-level name>",
//                                  "anchor": "<view name>", "preferredEdge": "maxY",
//                                  "trigger": "<control name>" } ],
//                    "<relation>": { object } or [ objects ] } ] }
//
// Classes come from registerInterfaceClass(). Every object carries a name,
// unique in the file. Outlets, action targets and segue anchors name
// objects of the same tree or objects handed in as externals; a segue's
// destination is a top-level object, made anew for each segue. A segue
// with a trigger runs when that control is pressed, anchored at it unless
// it names another anchor. A table's view prototypes are top-level
// objects made anew for each view the table makes by that identifier.
// Bindings are registered per class; an unknown binding fails the load.
//
// open() checks the whole file (unknown or missing keys, classes,
// duplicate names, dangling references); instantiate() then reports
// unknown properties, outlets and relations. Every error names the file
// and the object.
class PFUI_EXPORT InterfaceFile : public std::enable_shared_from_this<InterfaceFile>
{
public:
    static constexpr const char *ErrorDomain = "InterfaceFileErrorDomain";
    enum ErrorCode {
        NotFound = 1,
        Malformed = 2,
        UnknownClass = 3,
        UnknownProperty = 4,
        UnknownOutlet = 5,
        UnknownRelation = 6,
        DuplicateObject = 7,
        MissingObject = 8,
        WrongClass = 9
    };

    using Externals = std::map<std::string, std::shared_ptr<Object>>;

    // The resource ":/interfaces/<name>.json".
    static std::shared_ptr<InterfaceFile> open(const std::string &name, pf::OptError &error);
    // A file from text (tests, tools).
    static std::shared_ptr<InterfaceFile> fromText(const std::string &name, std::string_view json,
                                                   pf::OptError &error);

    const std::string &name() const { return m_name; }
    const std::string &initialObjectName() const { return m_initialObject; }
    bool hasTopLevelObject(const std::string &objectName) const;

    // A new tree for the top-level object; null with the error on failure.
    std::shared_ptr<Object> instantiate(const std::string &objectName, pf::OptError &error,
                                        const Externals &externals = {});
    template<typename T>
    std::shared_ptr<T> instantiateAs(const std::string &objectName, pf::OptError &error,
                                     const Externals &externals = {})
    {
        auto object = instantiate(objectName, error, externals);
        auto typed = std::dynamic_pointer_cast<T>(object);
        if (object && !typed)
            error = makeError(WrongClass, objectName, "is not of the class the program expects");
        return typed;
    }

    pf::Error makeError(ErrorCode code, const std::string &objectName,
                        const std::string &message) const;

    ~InterfaceFile();

private:
    struct Impl;
    explicit InterfaceFile(std::string name);

    std::string m_name;
    std::string m_initialObject;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pfui
