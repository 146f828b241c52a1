/*
 * Keeps each domain's settings in memory, with registered fallbacks beneath them, and merges local
 * changes into the domain's file. Setters alter the values in memory and record the key;
 * synchronizing loads the file under its lock, applies just the recorded keys and adopts the
 * result, so that keys stored by other writers survive. Pending changes are written on request, on
 * destruction, at process exit and, for the shared object, about a second after a change. Each
 * object has a mutex for its state; the shared object's domain must be chosen before that object
 * is first requested.
 */
#include "pf/UserDefaults.h"

#include "pf/Log.h"

#include "pf/Strings.h"

#include "DefaultsFile.h"

#include "pf/DispatchQueue.h"

#include "pf/SettingsFile.h"
#include "pf/StandardPaths.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace pf {

namespace {

void logLine(const std::string &text)
{
    log::warning("UserDefaults", "%s", text.c_str());
}

// What the shared object is created from, and the object itself, guarded by the mutex. An empty
// string means not set; the default is then worked out on use.
struct Globals
{
    std::mutex mutex;
    std::string applicationDomain;
    std::string storageDirectory;
    UserDefaults *standard = nullptr;
};

// Never destroyed: the exit handler and late destructors still need it.
Globals &globals()
{
    static Globals *instance = new Globals;
    return *instance;
}

// How long after a change of the shared defaults it is written: changes
// made together go in one write, and a program that ends without its exit
// handlers (killed, or crashed) loses at most this much.
constexpr double SharedWriteDelaySeconds = 1.0;

// The C library's name for the running program, without its directory: /usr/bin/foo gives "foo". A
// null or empty name falls back to a fixed one.
std::string defaultApplicationDomain()
{
    const char *name = program_invocation_short_name;
    return name && *name ? name : "corvane";
}

} // namespace

// `values` is the content last taken from the file with local changes applied. `domain` must stay
// declared before `file`, whose initializer reads it.
struct UserDefaults::Impl
{
    explicit Impl(std::string domainName, std::string directory)
        : domain(std::move(domainName)), file(std::move(directory), domain)
    { }

    bool synchronizeLocked();
    // Records a change of `key`; called with the mutex held.
    void changedLocked(std::string_view key);
    // Applies the keys changed here to what the file holds now.
    Dictionary mergedWith(const Dictionary &base) const;

    const std::string domain;
    DefaultsFile file;
    mutable std::mutex mutex;
    Dictionary values;
    Dictionary registered;
    // Keys whose change has not reached the file yet. One that is listed here but absent from
    // `values` stands for a removal.
    std::set<std::string, std::less<>> changedKeys;
    // Set for the shared defaults only, which are never destroyed, so a
    // scheduled write can always reach them.
    bool writesSoon = false;
    // True from the scheduling of a delayed write until it starts, so that at most one is pending.
    bool writeScheduled = false;
};

namespace {

// Objects alive at process exit write their changes then.
struct LiveSet
{
    std::mutex mutex;
    std::vector<UserDefaults *> live;
};

LiveSet &liveSet()
{
    static LiveSet *instance = new LiveSet;
    return *instance;
}

// Holds the set's mutex throughout, so that a destructor on another thread waits in removeLive()
// and no object goes away under the loop.
void synchronizeAllAtExit()
{
    LiveSet &set = liveSet();
    std::lock_guard guard(set.mutex);
    for (UserDefaults *defaults : set.live)
        defaults->synchronize();
}

void addLive(UserDefaults *defaults)
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(synchronizeAllAtExit); });
    LiveSet &set = liveSet();
    std::lock_guard guard(set.mutex);
    set.live.push_back(defaults);
}

void removeLive(UserDefaults *defaults)
{
    LiveSet &set = liveSet();
    std::lock_guard guard(set.mutex);
    set.live.erase(std::remove(set.live.begin(), set.live.end(), defaults), set.live.end());
}

} // namespace

// Starts from the file and overrides just the changed keys. With base {a:1, b:2, d:4}, values
// {a:5, c:3} and changed keys a, b and c, the result has a:5, c:3 and d:4: b was removed here, and
// d came from another writer.
Dictionary UserDefaults::Impl::mergedWith(const Dictionary &base) const
{
    Dictionary merged = base;
    // In the order of `values`, so that new keys keep the order they were set in.
    for (const auto &[key, value] : values) {
        if (changedKeys.contains(key))
            merged.set(key, value);
    }
    for (const std::string &key : changedKeys) {
        if (!values.contains(key))
            merged.remove(key);
    }
    return merged;
}

void UserDefaults::Impl::changedLocked(std::string_view key)
{
    changedKeys.emplace(key);
    // The exchange sets the flag and yields its old value, so the first change starts the delay
    // and later ones join it: changes at 0 s and 0.9 s are both written at about 1 s. Without
    // writesSoon the flag is not touched.
    if (!writesSoon || std::exchange(writeScheduled, true))
        return;
    DispatchQueue::global(DispatchQueue::QualityOfService::Utility)
        ->after(SharedWriteDelaySeconds, [this] {
            std::lock_guard lock(mutex);
            // Cleared even if the write below fails, so that the next change can schedule another.
            writeScheduled = false;
            // A failed write keeps the changes for the next one, at the
            // next change, synchronize() or exit.
            if (!changedKeys.empty())
                synchronizeLocked();
        });
}

// The caller holds the mutex. A failed write leaves `values` and `changedKeys` as they were, so
// that a later call can try again.
bool UserDefaults::Impl::synchronizeLocked()
{
    if (changedKeys.empty()) {
        // Nothing of ours to write: take in what the file holds now.
        if (auto fresh = file.read())
            values = std::move(*fresh);
        // Also reached when the file could not be read; the values in memory then stay as they
        // were.
        return true;
    }
    auto written = file.update([this](const Dictionary &base) { return mergedWith(base); });
    if (!written)
        return false;
    values = std::move(*written);
    changedKeys.clear();
    return true;
}

UserDefaults &UserDefaults::standardUserDefaults()
{
    Globals &g = globals();
    std::lock_guard guard(g.mutex);
    if (!g.standard) {
        if (g.applicationDomain.empty())
            g.applicationDomain = defaultApplicationDomain();
        // Worked out here and passed on, because the one-argument constructor calls
        // storageDirectory(), which would lock the mutex already held here.
        const std::string directory
            = g.storageDirectory.empty() ? paths::configHome() + "/corvane" : g.storageDirectory;
        // Lives until the process ends; the exit handler writes its changes,
        // and each change is written soon after it is made.
        g.standard = new UserDefaults(g.applicationDomain, directory);
        g.standard->m_impl->writesSoon = true;
    }
    return *g.standard;
}

// Refused once the shared object exists, since its file path is fixed at construction.
bool UserDefaults::setApplicationDomain(std::string domain)
{
    Globals &g = globals();
    std::lock_guard guard(g.mutex);
    if (g.standard)
        return false;
    g.applicationDomain = std::move(domain);
    return true;
}

std::string UserDefaults::applicationDomain()
{
    Globals &g = globals();
    std::lock_guard guard(g.mutex);
    return g.applicationDomain.empty() ? defaultApplicationDomain() : g.applicationDomain;
}

// Affects objects created afterwards; existing ones keep their path. An empty string brings back
// the default directory.
void UserDefaults::setStorageDirectory(std::string directory)
{
    Globals &g = globals();
    std::lock_guard guard(g.mutex);
    g.storageDirectory = std::move(directory);
}

std::string UserDefaults::storageDirectory()
{
    std::string directory;
    {
        Globals &g = globals();
        std::lock_guard guard(g.mutex);
        directory = g.storageDirectory;
    }
    return directory.empty() ? paths::configHome() + "/corvane" : directory;
}

UserDefaults::UserDefaults(std::string domain) : UserDefaults(std::move(domain), storageDirectory())
{ }

UserDefaults::UserDefaults(std::string domain, std::string directory)
    : m_impl(std::make_unique<Impl>(std::move(domain), std::move(directory)))
{
    // An unreadable file does not stop construction; the object then starts without stored values.
    if (auto stored = m_impl->file.read())
        m_impl->values = std::move(*stored);
    // Last, because from here on the exit handler may call synchronize() on this object.
    addLive(this);
}

UserDefaults::~UserDefaults()
{
    // Done before taking the object's own mutex: the exit handler locks the set first and then the
    // object, and the reverse order here could deadlock.
    removeLive(this);
    std::lock_guard lock(m_impl->mutex);
    if (!m_impl->changedKeys.empty())
        m_impl->synchronizeLocked();
}

const std::string &UserDefaults::domain() const
{
    return m_impl->domain;
}

const std::string &UserDefaults::filePath() const
{
    return m_impl->file.path();
}

// Fallbacks stay in memory: they are kept apart from `values` and so are not merged into the file.
void UserDefaults::registerDefaults(const Dictionary &defaults)
{
    std::lock_guard lock(m_impl->mutex);
    for (const auto &[key, value] : defaults)
        m_impl->registered.set(key, value);
}

// Stored values win over registered ones. The result is copied under the lock, because find()
// points into dictionaries that another thread may change.
Value UserDefaults::objectForKey(std::string_view key) const
{
    std::lock_guard lock(m_impl->mutex);
    if (const Value *value = m_impl->values.find(key))
        return *value;
    if (const Value *value = m_impl->registered.find(key))
        return *value;
    return Value();
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const
{
    const Value value = objectForKey(key);
    if (const std::string *text = value.stringIf())
        return *text;
    // A stored number reads as its decimal text, as the platform's defaults do.
    if (const std::int64_t *integer = value.integerIf())
        return std::to_string(*integer);
    if (const bool *flag = value.boolIf())
        return std::string(*flag ? "1" : "0");
    if (const double *real = value.realIf()) {
        // The shortest text that reads back as the same number: 0.1, not
        // 0.10000000000000001.
        char text[64];
        // to_chars() writes no terminating NUL, so the string ends at written.ptr. The shortest
        // form of a double takes at most 24 characters, so 64 are enough.
        const auto written = std::to_chars(text, text + sizeof text, *real);
        return std::string(text, written.ptr);
    }
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const
{
    return objectForKey(key).toInteger(0);
}

double UserDefaults::doubleForKey(std::string_view key) const
{
    return objectForKey(key).toReal(0.0);
}

bool UserDefaults::boolForKey(std::string_view key) const
{
    return objectForKey(key).toBool(false);
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    // `value` is a local copy, so moving out of it leaves the stored one untouched.
    if (Array *array = value.arrayIf())
        return std::move(*array);
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const
{
    Value value = objectForKey(key);
    if (Dictionary *dictionary = value.dictionaryIf())
        return std::move(*dictionary);
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const
{
    const Value value = objectForKey(key);
    if (const Data *data = value.dataIf())
        return *data;
    return std::nullopt;
}

// The result tells whether the value was accepted, not whether it has reached the file.
bool UserDefaults::setObject(std::string_view key, Value value)
{
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    // Checked before anything changes, so that a refusal leaves the old value in place.
    if (auto reason = settingsfile::unwritableReason(std::string(key), value)) {
        logLine("Refusing to store a value without a property-list form under \"" + std::string(key)
                + "\": " + *reason);
        return false;
    }
    std::lock_guard lock(m_impl->mutex);
    m_impl->values.set(std::string(key), std::move(value));
    m_impl->changedLocked(key);
    return true;
}

void UserDefaults::setInteger(std::string_view key, std::int64_t value)
{
    setObject(key, Value(static_cast<long long>(value)));
}

void UserDefaults::setDouble(std::string_view key, double value)
{
    setObject(key, Value(value));
}

void UserDefaults::setBool(std::string_view key, bool value)
{
    setObject(key, Value(value));
}

void UserDefaults::removeObjectForKey(std::string_view key)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->values.remove(key);
    // Recorded even when the key is absent here: another process may have added it to the file
    // since it was loaded.
    m_impl->changedLocked(key);
}

// Applies `change` to the file's current value, or to a pending local one, while the file is
// locked. Two processes that each add 1 to a stored 5 therefore end at 7. `change` gets null for
// an absent key and returns null to remove it. It runs with this object's mutex held, so it must
// not call back into the object, and it may run a second time when the file cannot be updated.
bool UserDefaults::updateObject(std::string_view key,
                                const std::function<Value(const Value &stored)> &change)
{
    const std::string name(key);
    // The new value, or the reason it cannot be stored.
    const auto changed = [&](const Dictionary &from, Dictionary &into) {
        // Both calls below pass one dictionary as `from` and `into`, so `stored` must not be used
        // once `into` has changed.
        const Value *stored = from.find(name);
        Value next = change(stored ? *stored : Value());
        if (next.isNull()) {
            into.remove(name);
            return true;
        }
        if (auto reason = settingsfile::unwritableReason(name, next)) {
            logLine("Refusing to store a value without a property-list form under \"" + name
                    + "\": " + *reason);
            return false;
        }
        into.set(name, std::move(next));
        return true;
    };
    std::lock_guard lock(m_impl->mutex);
    bool refused = false;
    auto written = m_impl->file.update([&](const Dictionary &base) {
        Dictionary merged = m_impl->mergedWith(base);
        // After a refusal the merged dictionary is still returned, so that other pending changes
        // get written.
        refused = !changed(merged, merged);
        return merged;
    });
    if (written) {
        m_impl->values = std::move(*written);
        m_impl->changedKeys.clear();
        return !refused;
    }
    // The file was not updated, so the change is made in memory and recorded for the next write.
    // The result is still false, as nothing has been stored in the file.
    if (!refused && changed(m_impl->values, m_impl->values))
        m_impl->changedLocked(name);
    return false;
}

Dictionary UserDefaults::dictionaryRepresentation() const
{
    std::lock_guard lock(m_impl->mutex);
    // Fallbacks go in first and stored values replace them: {a:1, b:2} under {b:3} gives {a:1,
    // b:3}.
    Dictionary all = m_impl->registered;
    for (const auto &[key, value] : m_impl->values)
        all.set(key, value);
    return all;
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->synchronizeLocked();
}

} // namespace pf
