#pragma once

#include "pf/PlatformExport.h"

#include "pf/Value.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

// Persistent settings of one domain: a dictionary of property-list values
// kept in the XML property-list file <storage directory>/<domain>.plist,
// plus a registration domain of defaults that is consulted for absent keys
// and never written.
//
// Reads come from memory. Changes are written atomically by synchronize(),
// by the destructor and, for objects still alive then, at process exit; the
// shared defaults also write each change about a second after it is made,
// on a background thread, so a program killed or crashed keeps it. A
// write first reads the file again and applies only the keys changed here,
// so writers in other threads and processes do not undo each other
// (whole-file writes are serialised by a lock on the storage directory).
// A file that exists but cannot be read as a dictionary reads as empty and
// is moved aside to <domain>.plist.corrupt (or a unique variant) before it
// would be replaced, with one line on stderr; it is never overwritten.
// All operations are safe from any thread.
class PF_EXPORT UserDefaults
{
public:
    // The shared defaults of the program, in the application domain.
    static UserDefaults &standardUserDefaults();

    // The domain of standardUserDefaults(); the program's name unless set.
    // Must be set before the first use of standardUserDefaults(): it returns
    // false and changes nothing once the shared object exists.
    static bool setApplicationDomain(std::string domain);
    static std::string applicationDomain();

    // Where the files go: $XDG_CONFIG_HOME/corvane unless set (an empty
    // text restores that). Objects made afterwards use the new directory.
    static void setStorageDirectory(std::string directory);
    static std::string storageDirectory();

    // The defaults of a named suite, read from its file now.
    explicit UserDefaults(std::string domain);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    const std::string &domain() const;
    const std::string &filePath() const;

    // Merges into the registration domain.
    void registerDefaults(const Dictionary &defaults);

    // The stored value, else the registered one, else null.
    Value objectForKey(std::string_view key) const;
    // A string value, or a number or boolean as its decimal text ("42",
    // "1"); nullopt for anything else.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Numbers and numeric strings as numbers ("12" is 12), booleans as 1
    // or 0; 0 for anything else.
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // Booleans and numbers as their truth; strings are true when they
    // start with "Y", "y", "T", "t" or a non-zero digit ("YES", "true",
    // "1"); false for anything else.
    bool boolForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;

    // Stores a value; null removes the key. A value that has no
    // property-list form (null inside containers, dates outside the file
    // format's range, strings with NUL) is refused with a line on stderr
    // and false.
    bool setObject(std::string_view key, Value value);
    void setInteger(std::string_view key, std::int64_t value);
    void setDouble(std::string_view key, double value);
    void setBool(std::string_view key, bool value);
    void removeObjectForKey(std::string_view key);
    // Changes one value from what the file holds now, under the file's lock:
    // `change` gets the stored value (after this object's unwritten changes;
    // null when absent) and returns the new one (null removes the key). For
    // values that other processes change too, such as a list that each
    // adds to: a value read earlier would undo what they wrote meanwhile.
    // False when the file could not be written; the change is then kept for
    // the next write, made from the value in memory.
    bool updateObject(std::string_view key,
                      const std::function<Value(const Value &stored)> &change);

    // Stored values over registered ones.
    Dictionary dictionaryRepresentation() const;

    // Writes the changes made here (when there are any) and takes in what
    // others wrote to the file since it was last read. False when the file
    // could not be written; the changes are then kept for the next try.
    bool synchronize();

private:
    UserDefaults(std::string domain, std::string directory);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
