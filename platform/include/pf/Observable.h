#pragma once

#include "pf/PlatformExport.h"

#include "pf/ObservationToken.h"
#include "pf/ObservedChange.h"
#include "pf/ObservingOptions.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace pf {

class ObservationRegistry;

// Base of objects whose properties others can observe by key.
//
// A setter announces its change with willChangeValueForKey() before it
// stores and didChangeValueForKey() after; observers are called
// synchronously on the thread that announces, after the value was stored.
// Announcements nest: only the outermost pair of a key notifies, with the
// old value read at the outermost will-change. The object registers, per
// key, how its current value is read, so that notices can carry old and new
// values. Registering and removing observers is thread-safe and allowed from
// inside a callback; a callback never runs after its removal or after the
// observed object is destroyed. (Removal waits for a call under way on
// another thread, so do not remove while holding a lock that the callback
// takes.) A key path names one key; dots in it are not followed.
class PF_EXPORT Observable
{
public:
    using ValueGetter = std::function<std::any()>;
    // How every object of one class reads a key, for classes with many
    // instances: one table for the class instead of a getter per object.
    using ValueReader = std::any (*)(const Observable &);
    using ValueReaders = std::unordered_map<std::string, ValueReader>;

    Observable();
    virtual ~Observable();
    Observable(const Observable &) = delete;
    Observable &operator=(const Observable &) = delete;

    // Observes one key for as long as the returned token lives.
    [[nodiscard]] ObservationToken addObserver(const std::string &keyPath, ObservingOptions options,
                                               void *context, ObservationCallback callback);

    // Observes several keys through one registration, lighter than one per
    // key for objects observed by the thousand; each notice's keyPath names
    // its key. Notices carry no values.
    [[nodiscard]] ObservationToken addObserver(const std::vector<std::string> &keyPaths,
                                               ObservationCallback callback);

    // Observes one key on behalf of an observer identity (any address that
    // stands for the observer), until removeObserver() with that identity.
    // The observer must remove itself before it goes away.
    void addObserver(const void *observer, const std::string &keyPath, ObservingOptions options,
                     void *context, ObservationCallback callback);
    // Remove the most recently added matching registration; false when none.
    bool removeObserver(const void *observer, const std::string &keyPath);
    bool removeObserver(const void *observer, const std::string &keyPath, void *context);

    void willChangeValueForKey(const std::string &key);
    void didChangeValueForKey(const std::string &key);

    // The key's current value through its getter; empty when it has none.
    std::any valueForKey(const std::string &key) const;

protected:
    void setValueGetter(const std::string &key, ValueGetter getter);
    // Keys read through a class-wide table that outlives every object (a
    // static); a getter set on the object for the same key wins.
    void setValueReaders(const ValueReaders &readers);
    // A change of any affecting key also changes `key` (for a value computed
    // from others). Dependencies chain: a key may depend on a dependent key.
    void setKeyDependencies(const std::string &key, std::vector<std::string> affectingKeys);

    // Like addObserver(), but heard after every ordinary observer of the key,
    // for an object that must act once everyone else knows of a change.
    [[nodiscard]] ObservationToken addTrailingObserver(const std::string &keyPath,
                                                       ObservationCallback callback);

    // For helpers that announce on the object's behalf and may outlive it:
    // announcements through the registry do nothing once the object is gone.
    std::shared_ptr<ObservationRegistry> observationRegistry() const { return m_registry; }

private:
    std::shared_ptr<ObservationRegistry> m_registry;
};

} // namespace pf
