#pragma once

#include "pfui/PlatformUIExport.h"

#include <any>
#include <map>
#include <memory>
#include <string>

namespace pf {
class Observable;
struct ObservedChange;
} // namespace pf

namespace pfui {

class Object;

// Creates an object of the stand-in and runs its initialisation hooks.
// Every Object is made through make(): the constructors store initial
// values, and finishInit() then runs the steps of the initialisers that must
// reach overrides of subclasses (a C++ constructor cannot dispatch to them).
template<typename T, typename... Args>
std::shared_ptr<T> make(Args &&...args);

// Base of the reference-counted objects of the stand-in: views, layers,
// controllers, paths. Objects are shared with std::shared_ptr; back
// references (superview, delegates, targets) are weak.
class PFUI_EXPORT Object : public std::enable_shared_from_this<Object>
{
public:
    Object() = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    virtual ~Object();

    template<typename T>
    std::shared_ptr<T> sharedAs()
    {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }
    template<typename T>
    std::weak_ptr<T> weakAs()
    {
        return sharedAs<T>();
    }

    // Whether finishInit() has run (the object was made with make()).
    bool isInitialized() const { return m_initialized; }

    // The key-value observation callback of an observer registered with
    // a callback that forwards here; the base ignores the notice.
    virtual void observeValueForKeyPath(const std::string &keyPath, const pf::Observable *object,
                                        const pf::ObservedChange &change, void *context);

    // Values that other code attaches to this object under an address key
    // (the runtime's associated objects); each set replaces the old value.
    void setAssociatedObject(const void *key, std::any value);
    const std::any *associatedObject(const void *key) const;

protected:
    // Runs once, right after construction; overrides call the base first.
    virtual void finishInit();

private:
    template<typename T, typename... Args>
    friend std::shared_ptr<T> make(Args &&...args);

    bool m_initialized = false;
    std::map<const void *, std::any> m_associated;
};

template<typename T, typename... Args>
std::shared_ptr<T> make(Args &&...args)
{
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    Object &base = *object;
    base.finishInit();
    base.m_initialized = true;
    return object;
}

} // namespace pfui
