#pragma once

#include <pfui/InterfaceFile.h>
#include <pfui/RectEdge.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pfui {

class View;

// A segue as the interface file gave it to its source controller; the
// loader attaches the list to the controller under segueTemplatesKey().
struct SegueTemplate
{
    std::string identifier;
    std::string kind;
    std::string destination;
    std::weak_ptr<View> anchor;
    RectEdge preferredEdge = RectEdge::MaxY;
    std::shared_ptr<InterfaceFile> file;
    std::map<std::string, std::weak_ptr<Object>> externals;
};
using SegueTemplates = std::vector<SegueTemplate>;

inline const void *segueTemplatesKey()
{
    static const char key = 0;
    return &key;
}

} // namespace pfui
