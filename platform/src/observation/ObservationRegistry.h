#pragma once

#include "ObservationRegistration.h"
#include "pf/Observable.h"

#include <any>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pf {

// The observers, value getters and key dependencies of one Observable, and
// the changes announced but not yet completed. Shared so that tokens and
// helpers that announce for the object can outlive it: once closed, it
// ignores every call.
class ObservationRegistry : public std::enable_shared_from_this<ObservationRegistry>
{
public:
    using Registrations = std::vector<std::shared_ptr<ObservationRegistration>>;

    explicit ObservationRegistry(const Observable *owner);

    std::shared_ptr<ObservationRegistration> add(const std::string &keyPath,
                                                 ObservingOptions options, void *context,
                                                 const void *observer, ObservationCallback callback,
                                                 bool trailing);
    // One registration for several keys, in no particular order among
    // the ordinary observers of each.
    std::shared_ptr<ObservationRegistration> add(const std::vector<std::string> &keyPaths,
                                                 ObservationCallback callback);
    void sendInitialNotice(const std::shared_ptr<ObservationRegistration> &registration);
    void remove(const std::shared_ptr<ObservationRegistration> &registration);
    bool removeObserver(const void *observer, const std::string &keyPath,
                        std::optional<void *> context);

    void setValueGetter(const std::string &key, Observable::ValueGetter getter);
    void setValueReaders(const Observable::ValueReaders *readers);
    std::any valueForKey(const std::string &key) const;
    void setKeyDependencies(const std::string &key, const std::vector<std::string> &affectingKeys);

    void willChange(const std::string &key);
    void didChange(const std::string &key);

    // The owner is going away: drop everything and end every registration.
    void close();

private:
    struct PendingChange
    {
        std::thread::id thread;
        std::string key;
        int depth = 0;
        std::any oldValue;
    };
    using PendingChanges = std::vector<PendingChange>;

    void insertLocked(const std::string &keyPath,
                      const std::shared_ptr<ObservationRegistration> &registration);
    void willChangeKey(const std::string &key);
    void didChangeKey(const std::string &key);
    // The keys that depend on `key`, directly or through others, in the
    // order they are announced after it; false once closed.
    bool dependentKeys(const std::string &key, std::vector<std::string> &dependents) const;
    PendingChanges::iterator pendingLocked(std::thread::id thread, const std::string &key);
    Observable::ValueGetter getterLocked(const std::string &key) const;
    static bool anyWants(const Registrations &registrations, ObservingOptions option);

    mutable std::mutex m_mutex;
    const Observable *m_owner;
    bool m_closed = false;
    // Per-key observers, getters and dependencies, made on first use: most
    // objects observed by the thousand need none of them.
    struct Tables
    {
        std::unordered_map<std::string, Registrations> observers;
        std::unordered_map<std::string, Observable::ValueGetter> getters;
        // affecting key -> the keys that depend on it
        std::unordered_map<std::string, std::vector<std::string>> dependents;
    };
    Tables &tablesLocked();

    std::unique_ptr<Tables> m_tables;
    // Registrations for several keys: a plain list, so that an object
    // observed by one of them (a table row) carries no per-key tables.
    Registrations m_keySetObservers;
    const Observable::ValueReaders *m_readers = nullptr;
    // Per thread, so that changes announced on two threads do not nest. A
    // handful at most: a list keeps its room between changes.
    PendingChanges m_pending;
};

} // namespace pf
