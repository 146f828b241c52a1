/*
 * Maps class names to functions that return a shared instance, behind one mutex, so that an object
 * can be looked up by its class name at run time.
 */
#include "pfui/ClassRegistry.h"

#include <map>
#include <mutex>

namespace pfui {

namespace {

struct Registry
{
    std::mutex mutex;
    std::map<std::string, SharedInstanceAccessor> accessors;
};

Registry &registry()
{
    // Never deleted, so it also outlives static destructors that might still use it.
    static Registry *instance = new Registry; // used by static initialisers of other files
    return *instance;
}

} // namespace

void registerSharedInstance(const std::string &className, SharedInstanceAccessor accessor)
{
    std::lock_guard lock(registry().mutex);
    // Registering a name again replaces its earlier accessor.
    registry().accessors[className] = std::move(accessor);
}

std::shared_ptr<Object> sharedInstanceOfClass(const std::string &className)
{
    SharedInstanceAccessor accessor;
    {
        std::lock_guard lock(registry().mutex);
        const auto found = registry().accessors.find(className);
        if (found == registry().accessors.end())
            return nullptr;
        // Copied so that it can run after the lock is released. An accessor that used the registry
        // itself would otherwise deadlock on the non-recursive mutex.
        accessor = found->second;
    }
    return accessor ? accessor() : nullptr;
}

bool isClassRegistered(const std::string &className)
{
    std::lock_guard lock(registry().mutex);
    return registry().accessors.count(className) > 0;
}

} // namespace pfui
