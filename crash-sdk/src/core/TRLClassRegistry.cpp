/*
 * Maps names to classes for the whole process, under one mutex. Registering a name again replaces
 * the earlier class.
 */
#include "Trellis/TRLClassRegistry.h"

#include "Trellis/TRLClass.h"

#include <map>
#include <mutex>

namespace {

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<TRLClass>, std::less<>> classes;
};

Registry &registry()
{
    // Deliberately not deleted, so the registry stays usable while other static objects are being
    // destroyed.
    static Registry *shared = new Registry();
    return *shared;
}

} // namespace

void TRLClassRegistry::registerClass(const std::shared_ptr<TRLClass> &objectClass)
{
    if (!objectClass)
        return;
    Registry &classes = registry();
    std::lock_guard lock(classes.mutex);
    classes.classes[objectClass->name()] = objectClass;
}

bool TRLClassRegistry::unregisterClass(const std::string &name)
{
    Registry &classes = registry();
    std::lock_guard lock(classes.mutex);
    return classes.classes.erase(name) > 0;
}

// The caller shares ownership, so the class outlives a later unregisterClass().
std::shared_ptr<TRLClass> TRLClassRegistry::classNamed(const std::string &name)
{
    Registry &classes = registry();
    std::lock_guard lock(classes.mutex);
    const auto found = classes.classes.find(name);
    return found == classes.classes.end() ? nullptr : found->second;
}
