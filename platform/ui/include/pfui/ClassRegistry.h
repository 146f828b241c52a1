#pragma once

#include "pfui/PlatformUIExport.h"

#include <functional>
#include <memory>
#include <string>

namespace pfui {

class Object;

// Shared instances reached by class name ("NSApplication"), for code that
// uses a class only when the program has it. A class registers an accessor
// once; the accessor runs at each lookup, so that the instance is made only
// when somebody asks for it.
//
// Thread-safe.
using SharedInstanceAccessor = std::function<std::shared_ptr<Object>()>;

PFUI_EXPORT void registerSharedInstance(const std::string &className,
                                        SharedInstanceAccessor accessor);
// Null when no class of that name registered.
PFUI_EXPORT std::shared_ptr<Object> sharedInstanceOfClass(const std::string &className);
PFUI_EXPORT bool isClassRegistered(const std::string &className);

} // namespace pfui
