/*
 * Stores the observers, value getters and key dependencies of one object and turns will/did pairs
 * into calls. A will-change opens a pending entry for its thread and key, reads the old value if
 * wanted and notifies prior observers; the matching did-change closes the entry and notifies the
 * rest with the new value. Both first expand the key to those that depend on it. State is read
 * under `m_mutex`, but getters and callbacks run on copies after it is released, because they may
 * call back in. After `close()`, announcements and new registrations have no effect.
 */
#include "ObservationRegistry.h"

#include <algorithm>
#include <set>

namespace pf {

namespace {
// Objects observed by the thousand share a handful of key sets: each set
// is stored once, for the life of the process.
const std::vector<std::string> *internedKeySet(const std::vector<std::string> &keys)
{
    static std::mutex mutex;
    static auto *sets = new std::set<std::vector<std::string>>();
    std::lock_guard lock(mutex);
    // `insert()` yields the existing element when the set is already there, and elements of a
    // `std::set` never move, so the address stays good. Order counts: {a, b} and {b, a} are stored
    // as two sets.
    return &*sets->insert(keys).first;
}
} // namespace

ObservationRegistry::ObservationRegistry(const Observable *owner) : m_owner(owner)
{ }

ObservationRegistry::Tables &ObservationRegistry::tablesLocked()
{
    // Made on first use, so an object without per-key observers, getters or dependencies carries
    // no tables. The caller must hold `m_mutex`.
    if (!m_tables)
        m_tables = std::make_unique<Tables>();
    return *m_tables;
}

std::shared_ptr<ObservationRegistration>
ObservationRegistry::add(const std::string &keyPath, ObservingOptions options, void *context,
                         const void *observer, ObservationCallback callback, bool trailing)
{
    auto registration = std::make_shared<ObservationRegistration>();
    registration->keyPath = keyPath;
    registration->options = options;
    registration->context = context;
    registration->observer = observer;
    registration->callback = std::move(callback);
    registration->trailing = trailing;

    std::lock_guard lock(m_mutex);
    // The object is being destroyed: the caller still gets a registration, but a dead one that
    // `deliver()` ignores.
    if (m_closed) {
        registration->alive.store(false);
        return registration;
    }
    insertLocked(keyPath, registration);
    return registration;
}

std::shared_ptr<ObservationRegistration>
ObservationRegistry::add(const std::vector<std::string> &keyPaths, ObservationCallback callback)
{
    auto registration = std::make_shared<ObservationRegistration>();
    // The options stay at none, so these observers learn which key changed but get no values and
    // no prior notice. Their observer pointer stays null and they are listed apart, so
    // `removeObserver()` does not find them.
    registration->keySet = internedKeySet(keyPaths);
    registration->callback = std::move(callback);

    std::lock_guard lock(m_mutex);
    if (m_closed) {
        registration->alive.store(false);
        return registration;
    }
    m_keySetObservers.push_back(registration);
    return registration;
}

void ObservationRegistry::insertLocked(const std::string &keyPath,
                                       const std::shared_ptr<ObservationRegistration> &registration)
{
    auto &list = tablesLocked().observers[keyPath];
    // Ordinary observers before trailing ones, each in the order they came.
    auto position = registration->trailing
        ? list.end()
        : std::find_if(list.begin(), list.end(), [](const auto &other) { return other->trailing; });
    // With A ordinary and T trailing in the list, adding B gives A, B, T.
    list.insert(position, registration);
}

void ObservationRegistry::sendInitialNotice(
    const std::shared_ptr<ObservationRegistration> &registration)
{
    ObservedChange change;
    Observable::ValueGetter getter;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        change.object = m_owner;
        // The getter is only looked up here; it is called after the lock is released, as it may
        // use this registry itself.
        if (hasOption(registration->options, ObservingOptionNew))
            getter = getterLocked(registration->keyPath);
    }
    change.keyPath = registration->keyPath;
    change.context = registration->context;
    change.isInitial = true;
    if (getter)
        change.newValue = getter();
    registration->deliver(change);
}

void ObservationRegistry::remove(const std::shared_ptr<ObservationRegistration> &registration)
{
    // This only unlinks. An announcement that copied the list earlier can still call the
    // registration until it is deactivated.
    std::lock_guard lock(m_mutex);
    if (registration->keySet) {
        auto &list = m_keySetObservers;
        list.erase(std::remove(list.begin(), list.end(), registration), list.end());
        // Swapping with an empty vector gives the storage back, which erasing the elements does
        // not.
        if (list.empty())
            Registrations().swap(list);
        return;
    }
    if (!m_tables)
        return;
    auto &observers = m_tables->observers;
    auto found = observers.find(registration->keyPath);
    if (found == observers.end())
        return;
    auto &list = found->second;
    list.erase(std::remove(list.begin(), list.end(), registration), list.end());
    // Keys without observers leave the map, so announcing them ends at the lookup.
    if (list.empty())
        observers.erase(found);
}

bool ObservationRegistry::removeObserver(const void *observer, const std::string &keyPath,
                                         std::optional<void *> context)
{
    std::shared_ptr<ObservationRegistration> removed;
    {
        std::lock_guard lock(m_mutex);
        if (!m_tables)
            return false;
        auto &observers = m_tables->observers;
        auto found = observers.find(keyPath);
        if (found == observers.end())
            return false;
        auto &list = found->second;
        // Searching from the back makes the latest of several equal registrations go first, one
        // per call.
        auto match = std::find_if(list.rbegin(), list.rend(), [&](const auto &registration) {
            return registration->observer == observer
                && (!context || registration->context == *context);
        });
        if (match == list.rend())
            return false;
        removed = *match;
        // A reverse iterator's `base()` lies one past its element. For a match at index 2,
        // `std::next(match)` refers to index 1, and its `base()` is index 2 again.
        list.erase(std::next(match).base());
        if (list.empty())
            observers.erase(found);
    }
    // Waits for calls on other threads, so it must come after the lock is released: such a
    // callback may need `m_mutex` to finish.
    removed->deactivate();
    return true;
}

void ObservationRegistry::setValueGetter(const std::string &key, Observable::ValueGetter getter)
{
    std::lock_guard lock(m_mutex);
    if (!m_closed)
        tablesLocked().getters[key] = std::move(getter);
}

void ObservationRegistry::setValueReaders(const Observable::ValueReaders *readers)
{
    std::lock_guard lock(m_mutex);
    // Only the address is kept; `getterLocked()` looks keys up in the caller's table each time.
    if (!m_closed)
        m_readers = readers;
}

std::any ObservationRegistry::valueForKey(const std::string &key) const
{
    Observable::ValueGetter getter;
    {
        std::lock_guard lock(m_mutex);
        getter = getterLocked(key);
    }
    // Called without the lock, so a getter may read other keys. A key with no getter gives an
    // empty value.
    return getter ? getter() : std::any();
}

void ObservationRegistry::setKeyDependencies(const std::string &key,
                                             const std::vector<std::string> &affectingKeys)
{
    std::lock_guard lock(m_mutex);
    auto &table = tablesLocked().dependents;
    // The new list replaces the old one. If "full" depended on "first" and "last" and is now set
    // to "first" alone, it is dropped from both and then added back under "first".
    for (auto &[affecting, dependents] : table)
        dependents.erase(std::remove(dependents.begin(), dependents.end(), key), dependents.end());
    for (const auto &affecting : affectingKeys) {
        auto &dependents = table[affecting];
        // A key listed as its own source is skipped, and a source named twice adds the key once.
        if (affecting != key
            && std::find(dependents.begin(), dependents.end(), key) == dependents.end())
            dependents.push_back(key);
    }
}

void ObservationRegistry::willChange(const std::string &key)
{
    // Observers may destroy the object (and with it this registry) from
    // within their callbacks; the announcement finishes regardless.
    const auto keepAlive = shared_from_this();
    std::vector<std::string> dependents;
    // False means the registry is closed; a key without dependents gives true and an empty list.
    if (!dependentKeys(key, dependents))
        return;
    // The key itself comes before its dependents. If a callback destroys the object, the remaining
    // calls find `m_closed` set and return.
    willChangeKey(key);
    for (const auto &affected : dependents)
        willChangeKey(affected);
}

void ObservationRegistry::didChange(const std::string &key)
{
    // Observers may destroy the object (and with it this registry) from
    // within their callbacks; the announcement finishes regardless.
    const auto keepAlive = shared_from_this();
    std::vector<std::string> dependents;
    if (!dependentKeys(key, dependents))
        return;
    didChangeKey(key);
    for (const auto &affected : dependents)
        didChangeKey(affected);
}

ObservationRegistry::PendingChanges::iterator
ObservationRegistry::pendingLocked(std::thread::id thread, const std::string &key)
{
    // Matching on the thread keeps simultaneous changes of one key apart, so a will-change must be
    // closed on the thread that made it.
    return std::find_if(m_pending.begin(), m_pending.end(), [&](const PendingChange &pending) {
        return pending.thread == thread && pending.key == key;
    });
}

void ObservationRegistry::willChangeKey(const std::string &key)
{
    const std::thread::id thread = std::this_thread::get_id();
    Registrations registrations;
    Observable::ValueGetter getter;
    ObservedChange change;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        auto pending = pendingLocked(thread, key);
        if (pending == m_pending.end()) {
            // The entry is made even when nobody observes the key, so an observer added before the
            // did-change still hears it, though without an old value.
            m_pending.push_back({thread, key, 0, {}});
            pending = std::prev(m_pending.end());
        }
        // Only the outermost will-change announces. Two nested pairs take the depth 0, 1, 2, 1, 0:
        // the first will and the last did are heard, the inner two are silent.
        if (pending->depth++ > 0)
            return;
        if (!m_tables)
            return;
        auto found = m_tables->observers.find(key);
        if (found == m_tables->observers.end())
            return;
        // A copy, so callbacks may add or remove observers while it is walked. One ended meanwhile
        // is skipped by `deliver()`.
        registrations = found->second;
        if (anyWants(registrations, ObservingOptionOld))
            getter = getterLocked(key);
        change.object = m_owner;
    }
    if (getter) {
        change.oldValue = getter();
        // The entry is searched for again because the lock was released for the getter: other
        // threads may have shifted `m_pending`, and `close()` may have emptied it.
        std::lock_guard lock(m_mutex);
        auto pending = pendingLocked(thread, key);
        if (pending != m_pending.end())
            pending->oldValue = change.oldValue;
    }
    change.keyPath = key;
    change.isPrior = true;
    // Key-set registrations are not looked at here, since they never ask for prior notices.
    for (const auto &registration : registrations) {
        if (!hasOption(registration->options, ObservingOptionPrior))
            continue;
        ObservedChange notice = change;
        notice.context = registration->context;
        if (!hasOption(registration->options, ObservingOptionOld))
            notice.oldValue.reset();
        registration->deliver(notice);
    }
}

void ObservationRegistry::didChangeKey(const std::string &key)
{
    const std::thread::id thread = std::this_thread::get_id();
    Registrations registrations;
    Observable::ValueGetter getter;
    ObservedChange change;
    const Observable *owner = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        auto pending = pendingLocked(thread, key);
        // A did-change without its will-change announces nothing.
        if (pending == m_pending.end())
            return;
        if (--pending->depth > 0)
            return;
        // The entry is gone before callbacks run, so one that changes the same key again starts a
        // fresh pair at depth 0.
        change.oldValue = std::move(pending->oldValue);
        m_pending.erase(pending);
        owner = m_owner;
        if (m_tables)
            if (auto found = m_tables->observers.find(key); found != m_tables->observers.end())
                registrations = found->second;
        // Key-set registrations are ordinary observers: before the trailing ones.
        auto trailing = std::find_if(registrations.begin(), registrations.end(),
                                     [](const auto &other) { return other->trailing; });
        // Inserting invalidates the iterator, so it is renewed from the result and stepped past
        // the new element. From A, T with key sets K1 and K2 this gives A, K1, K2, T.
        for (const auto &registration : m_keySetObservers)
            if (registration->listensTo(key))
                trailing = std::next(registrations.insert(trailing, registration));
        if (anyWants(registrations, ObservingOptionNew))
            getter = getterLocked(key);
    }
    change.object = owner;
    change.keyPath = key;
    // Read once for all observers, and only if at least one asked for new values.
    if (getter)
        change.newValue = getter();
    for (const auto &registration : registrations) {
        // Each observer gets its own copy, from which the values it did not ask for are removed;
        // they may have been fetched for another.
        ObservedChange notice = change;
        notice.context = registration->context;
        if (!hasOption(registration->options, ObservingOptionNew))
            notice.newValue.reset();
        if (!hasOption(registration->options, ObservingOptionOld))
            notice.oldValue.reset();
        registration->deliver(notice);
    }
}

void ObservationRegistry::close()
{
    std::unique_ptr<Tables> tables;
    Registrations keySetObservers;
    {
        // Everything is detached under the lock and deactivated after it. `deactivate()` waits for
        // callbacks on other threads, and one of those could be blocked on `m_mutex`.
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_owner = nullptr;
        m_readers = nullptr;
        tables.swap(m_tables);
        keySetObservers.swap(m_keySetObservers);
        m_pending.clear();
    }
    if (tables)
        for (auto &[key, registrations] : tables->observers)
            for (auto &registration : registrations)
                registration->deactivate();
    for (auto &registration : keySetObservers)
        registration->deactivate();
}

bool ObservationRegistry::dependentKeys(const std::string &key,
                                        std::vector<std::string> &dependents) const
{
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    // Most keys have no dependents: no list is made for them.
    if (!m_tables || m_tables->dependents.find(key) == m_tables->dependents.end())
        return true;
    const auto &table = m_tables->dependents;
    // The starting key is in the list from the outset, so a cycle ends. With b depending on a, c
    // on b and a on c, a change of a collects a, b, c and then finds a already present.
    std::vector<std::string> keys {key};
    // Breadth first, the keys found so far being the queue: the keys past
    // the one visited are exactly those still to visit.
    for (std::size_t next = 0; next < keys.size(); ++next) {
        auto found = table.find(keys[next]);
        if (found == table.end())
            continue;
        for (const auto &dependent : found->second) {
            if (std::find(keys.begin(), keys.end(), dependent) == keys.end())
                keys.push_back(dependent);
        }
    }
    // The first entry is the changed key, which the callers announce themselves, so only the
    // others are returned.
    dependents.assign(std::make_move_iterator(std::next(keys.begin())),
                      std::make_move_iterator(keys.end()));
    return true;
}

Observable::ValueGetter ObservationRegistry::getterLocked(const std::string &key) const
{
    // A getter set for the single key wins over the shared readers table. The result is a copy
    // that can be called once the lock is released, and it is empty when neither source knows the
    // key.
    if (m_tables)
        if (auto found = m_tables->getters.find(key); found != m_tables->getters.end())
            return found->second;
    if (!m_readers || !m_owner)
        return {};
    auto found = m_readers->find(key);
    if (found == m_readers->end())
        return {};
    // Two pointers: small enough to need no allocation.
    return [reader = found->second, owner = m_owner] {
        return reader(*owner);
    };
}

bool ObservationRegistry::anyWants(const Registrations &registrations, ObservingOptions option)
{
    // False for an empty list, so no getter is run when nobody listens.
    return std::any_of(
        registrations.begin(), registrations.end(),
        [option](const auto &registration) { return hasOption(registration->options, option); });
}

} // namespace pf
