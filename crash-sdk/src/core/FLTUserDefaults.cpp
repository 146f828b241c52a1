/*
 * Keeps settings as key-value pairs in an in-memory dictionary backed by one XML property list on
 * disk. Construction loads the file; getters and setters then work on memory, and changes stay
 * there until synchronize() writes the whole dictionary out. m_accessMutex guards the dictionary
 * and m_ioMutex the file work, so readers need not wait for a write. What loading learned about a
 * bad file stays in m_readFailure and m_fileToMoveAside, which decide how synchronize() treats
 * that file. The migrating methods bring values over from the platform's own defaults store.
 */
#include "Trellis/FLTUserDefaults.h"

#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLLog.h"

#include "pf/Files.h"
#include "pf/PropertyList.h"
#include "pf/SettingsFile.h"
#include "pf/StandardPaths.h"

namespace {

constexpr const char *kLogCategory = "Trellis:UserDefaults";

void warnLine(const std::string &line)
{
    TRLLog(TRLLogLevel::Warning, kLogCategory, "%s", line.c_str());
}

} // namespace

FLTUserDefaults &FLTUserDefaults::standardUserDefaults()
{
    // Built on the first call, which therefore also reads the file; later calls get the same
    // object, and the language makes the first one thread-safe.
    static FLTUserDefaults shared(generateDirectoryURL());
    return shared;
}

// m_file is built from the member m_directory, since the parameter has been moved from by then;
// m_directory must stay declared ahead of m_file.
FLTUserDefaults::FLTUserDefaults(std::string directory, pf::UserDefaults *platformDefaults)
    : m_directory(std::move(directory))
    , m_file(m_directory + "/FLTUserDefaults.plist")
    , m_platformDefaults(platformDefaults)
{
    // loadDefaults() takes m_ioMutex while this lock is held. synchronize() lets go of
    // m_accessMutex before it takes m_ioMutex, so the two cannot deadlock; keep that order.
    std::lock_guard access(m_accessMutex);
    m_dataDictionary = loadDefaults().value_or(pf::Dictionary {});
}

std::string FLTUserDefaults::generateDirectoryURL()
{
    return generateDirectoryURLForBaseURL(pf::paths::dataHome(), TRLEscapedBundleIdentifier());
}

// Base "/data" with identifier "app" gives "/data/app/com.faultline"; a missing or empty
// identifier gives "/data/com.faultline", with no empty path component.
std::string
FLTUserDefaults::generateDirectoryURLForBaseURL(const std::string &base,
                                                const std::optional<std::string> &identifier)
{
    std::string directory = base;
    if (identifier && !identifier->empty())
        directory += "/" + *identifier;
    return directory + "/com.faultline";
}

pf::UserDefaults &FLTUserDefaults::platformDefaults() const
{
    return m_platformDefaults ? *m_platformDefaults : pf::UserDefaults::standardUserDefaults();
}

pf::Value FLTUserDefaults::objectForKey(const std::string &key) const
{
    std::lock_guard access(m_accessMutex);
    return m_dataDictionary.get(key);
}

std::optional<std::string> FLTUserDefaults::stringForKey(const std::string &key) const
{
    const pf::Value value = objectForKey(key);
    if (const std::string *text = value.stringIf())
        return *text;
    return std::nullopt;
}

// False for a missing key and for a value that is not a number, so a stored text such as "true"
// does not count as true.
bool FLTUserDefaults::boolForKey(const std::string &key) const
{
    const pf::Value value = objectForKey(key);
    return value.isNumber() && value.toBool();
}

// The setters and removeObjectForKey() end up here; a null value means removal. This changes
// memory alone, and a caller who wants the change on disk must call synchronize().
void FLTUserDefaults::setObject(const pf::Value &value, const std::string &key)
{
    if (!value.isNull()) {
        // Kept, such a value would make every later synchronize fail.
        if (auto reason = pf::settingsfile::unwritableReason(key, value)) {
            TRLLog(TRLLogLevel::Warning, kLogCategory,
                   "Refusing to store a value without a property-list form under \"%s\": %s",
                   key.c_str(), reason->c_str());
            // A refused value leaves whatever was stored under the key before as it was.
            return;
        }
    }
    std::lock_guard access(m_accessMutex);
    if (value.isNull())
        m_dataDictionary.remove(key);
    else
        m_dataDictionary.set(key, value);
}

void FLTUserDefaults::setString(const std::string &value, const std::string &key)
{
    setObject(pf::Value(value), key);
}

void FLTUserDefaults::setBool(bool value, const std::string &key)
{
    setObject(pf::Value(value), key);
}

void FLTUserDefaults::removeObjectForKey(const std::string &key)
{
    setObject(pf::Value(), key);
}

void FLTUserDefaults::removeAllObjects()
{
    std::lock_guard access(m_accessMutex);
    m_dataDictionary.clear();
}

pf::Dictionary FLTUserDefaults::dictionaryRepresentation() const
{
    std::lock_guard access(m_accessMutex);
    return m_dataDictionary;
}

// Returns true once the snapshot has been written. On false the values are still in memory, and
// the log says which step failed.
bool FLTUserDefaults::synchronize()
{
    // Copied under m_accessMutex, which is free again before the disk work starts; setters called
    // meanwhile affect the next synchronize, not this one.
    const pf::Dictionary snapshot = dictionaryRepresentation();
    std::lock_guard io(m_ioMutex);
    if (!pf::files::isDirectory(m_directory)) {
        // A failure here is logged without ending the call; the result depends on the steps below.
        if (const pf::OptError error = pf::files::createDirectory(m_directory, true))
            TRLLog(TRLLogLevel::Error, kLogCategory, "failed to create directory with error:%s",
                   error->localizedDescription().c_str());
    }
    pf::OptError error;
    const std::optional<pf::Data> bytes
        = pf::plist::serialize(pf::Value(snapshot), pf::plist::Format::Xml, &error);
    if (!bytes) {
        TRLLog(TRLLogLevel::Error, kLogCategory,
               "Unable to encode the values for the file at path %s", m_file.c_str());
        TRLLog(TRLLogLevel::Debug, kLogCategory, "%s", error->localizedDescription().c_str());
        return false;
    }
    // A file that could not be read may hold what we never saw: it is left
    // alone, as the platform store leaves its own.
    if (m_readFailure) {
        // Nothing here clears m_readFailure, so later calls on this object end at this point as
        // well.
        TRLLog(TRLLogLevel::Error, kLogCategory,
               "Not writing over the unreadable file at path %s: %s", m_file.c_str(),
               m_readFailure->localizedDescription().c_str());
        return false;
    }
    // What was read from a damaged or screened file stays aside, never
    // overwritten.
    if (m_fileToMoveAside) {
        if (!pf::settingsfile::moveAside(m_file, *m_fileToMoveAside, warnLine))
            return false;
        // Cleared after the move has succeeded, so a failed move is tried again next time and the
        // file is not written over in between.
        m_fileToMoveAside.reset();
    }
    if (const pf::OptError failure = pf::settingsfile::write(m_file, *bytes)) {
        // The values stay in memory for the next synchronize; why this one
        // failed is worth seeing outside debug mode too.
        TRLLog(TRLLogLevel::Error, kLogCategory, "Unable to open file for writing at path %s",
               m_file.c_str());
        TRLLog(TRLLogLevel::Error, kLogCategory, "%s", failure->localizedDescription().c_str());
        return false;
    }
    return true;
}

// Without a value the constructor starts from an empty dictionary. The two flags set here matter
// later, when synchronize() is about to replace the file.
std::optional<pf::Dictionary> FLTUserDefaults::loadDefaults()
{
    std::lock_guard io(m_ioMutex);
    if (pf::files::isDirectory(m_file)) {
        TRLLog(TRLLogLevel::Error, kLogCategory,
               "found directory where file expected. Removing conflicting directory");
        if (const pf::OptError error = pf::files::removeItem(m_file))
            TRLLog(TRLLogLevel::Error, kLogCategory,
                   "error removing conflicting directory: {error = %s}",
                   error->localizedDescription().c_str());
        // Neither flag is set, so the next synchronize can put a regular file at this path.
        return std::nullopt;
    }
    pf::settingsfile::Contents contents = pf::settingsfile::read(m_file, warnLine);
    switch (contents.state) {
    case pf::settingsfile::State::Missing:
        return std::nullopt;
    case pf::settingsfile::State::Read:
        return std::move(contents.values);
    // Part of the content was usable: those values are served, and the file as it was goes aside
    // before the first write.
    case pf::settingsfile::State::Pruned:
        m_fileToMoveAside = contents.state;
        return std::move(contents.values);
    // Nothing usable was read, so the dictionary starts empty, but the file is still kept aside
    // rather than overwritten.
    case pf::settingsfile::State::Damaged:
        m_fileToMoveAside = contents.state;
        break;
    case pf::settingsfile::State::Unreadable:
        m_readFailure = contents.error;
        TRLLog(TRLLogLevel::Debug, kLogCategory, "%s",
               contents.error->localizedDescription().c_str());
        break;
    }
    TRLLog(TRLLogLevel::Error, kLogCategory, "failed to read existing UserDefaults file");
    return std::nullopt;
}

// Copies first, then writes, then deletes from the platform store. A platform value replaces one
// already held here under the same key, unlike in objectForKeyByMigratingFromNSUserDefaults().
void FLTUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string> &keys)
{
    pf::UserDefaults &platform = platformDefaults();
    bool copied = false;
    for (const std::string &key : keys) {
        const pf::Value value = platform.objectForKey(key);
        if (value.isNull())
            continue;
        setObject(value, key);
        copied = true;
    }
    // Without our file the values would live only in memory: keep them
    // where they were until they are on disk here.
    if (!copied || !synchronize())
        return;
    for (const std::string &key : keys)
        platform.removeObjectForKey(key);
    platform.synchronize();
}

pf::Value FLTUserDefaults::objectForKeyByMigratingFromNSUserDefaults(const std::string &key)
{
    if (key.empty())
        return {};
    // A value already held here wins, and the platform store is not even asked.
    pf::Value value = objectForKey(key);
    if (!value.isNull())
        return value;
    pf::UserDefaults &platform = platformDefaults();
    value = platform.objectForKey(key);
    if (value.isNull())
        return {};
    setObject(value, key);
    // The platform's copy goes once ours is on disk. If the write fails, both stay and the caller
    // still gets the value.
    if (synchronize()) {
        platform.removeObjectForKey(key);
        platform.synchronize();
    }
    return value;
}
