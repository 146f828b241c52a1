#pragma once

#include "pf/SettingsFile.h"
#include "pf/UserDefaults.h"
#include "pf/Value.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The SDK's own small key-value store: a dictionary in memory, written on
// synchronize() as an XML property list to
// $XDG_DATA_HOME/<escaped bundle identifier>/com.faultline/FLTUserDefaults.plist
// (atomically). The file is read once, when the store is made; an unreadable
// file starts it empty and a directory in the file's place is removed.
// Values that could never be written back (pf::settingsfile) are dropped
// when read and refused when set; a damaged file, or one that lost values
// so, is moved aside to .corrupt by the next synchronize().
//
// m_accessMutex guards the dictionary, m_ioMutex the file; synchronize()
// takes its snapshot before it touches the file and no path takes the access
// lock while holding the I/O lock. Safe from any thread.
class FLTUserDefaults
{
public:
    static FLTUserDefaults &standardUserDefaults();

    // A store on `directory` (tests; the shared one uses
    // generateDirectoryURL()). `platformDefaults` is where take-overs read
    // from; the platform's standard defaults when null.
    explicit FLTUserDefaults(std::string directory, pf::UserDefaults *platformDefaults = nullptr);

    static std::string generateDirectoryURL();
    static std::string generateDirectoryURLForBaseURL(const std::string &base,
                                                      const std::optional<std::string> &identifier);

    const std::string &directoryURL() const { return m_directory; }
    const std::string &fileURL() const { return m_file; }

    pf::Value objectForKey(const std::string &key) const;
    std::optional<std::string> stringForKey(const std::string &key) const;
    bool boolForKey(const std::string &key) const;
    // A null value removes the key; a value without a property-list form is
    // refused (logged).
    void setObject(const pf::Value &value, const std::string &key);
    void setString(const std::string &value, const std::string &key);
    void setBool(bool value, const std::string &key);
    void removeObjectForKey(const std::string &key);
    void removeAllObjects();
    pf::Dictionary dictionaryRepresentation() const;

    // Writes the values to the file; false when that failed, logged with
    // the path and the reason. The values stay for the next synchronize.
    bool synchronize();
    std::optional<pf::Dictionary> loadDefaults();

    // Copies the keys present in the platform's defaults; they are removed
    // there only once this store's file was written.
    void migrateFromNSUserDefaults(const std::vector<std::string> &keys);
    pf::Value objectForKeyByMigratingFromNSUserDefaults(const std::string &key);

private:
    pf::UserDefaults &platformDefaults() const;

    std::string m_directory;
    std::string m_file;
    pf::UserDefaults *m_platformDefaults;
    mutable std::mutex m_accessMutex;
    std::mutex m_ioMutex;
    pf::Dictionary m_dataDictionary;
    // Set when the file read holds what must not be overwritten; under
    // m_ioMutex.
    std::optional<pf::settingsfile::State> m_fileToMoveAside;
    // Why the file that was there could not be read; it is never written
    // over then.
    pf::OptError m_readFailure;
};
