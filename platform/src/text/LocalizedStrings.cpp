/*
 * Finds the text for a key in the .strings tables below one resource directory. Languages are
 * tried in order of preference, and a table is read at its first use, then kept in a process-wide
 * cache guarded by a mutex. While no directory is set, a lookup returns the given value, or the
 * key when that value is empty.
 */
#include "pf/LocalizedStrings.h"

#include "pf/Files.h"
#include "pf/HostInfo.h"
#include "pf/Log.h"
#include "pf/PropertyList.h"

#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace pf {

namespace {

struct Tables
{
    std::mutex mutex;
    std::string directory;
    // Keyed by "<language>.lproj/<table>"; nullopt for a table that is not there.
    std::map<std::string, std::optional<Dictionary>, std::less<>> loaded;
};

Tables &tables()
{
    static Tables instance;
    return instance;
}

std::optional<Dictionary> readTable(const std::string &path)
{
    // A table that does not exist is an ordinary case and stays silent; one that exists but cannot
    // be used is logged.
    if (!files::isRegularFile(path))
        return std::nullopt;
    OptError error;
    std::optional<Data> bytes = files::readFile(path, &error);
    std::optional<Value> content = bytes ? plist::parse(*bytes, &error) : std::nullopt;
    if (!content || !content->isDictionary()) {
        log::warning("Localization", "string table %s cannot be read: %s", path.c_str(),
                     error ? error->localizedDescription().c_str() : "not a dictionary");
        return std::nullopt;
    }
    return *content->dictionaryIf();
}

std::vector<std::string> lookupLanguages()
{
    std::vector<std::string> languages;
    const auto add = [&](const std::string &language) {
        for (const std::string &known : languages) {
            if (known == language)
                return;
        }
        languages.push_back(language);
    };
    for (const std::string &language : HostInfo::preferredLanguages()) {
        add(language);
        // Preferences "pt-BR" and "en" give pt-BR, pt, en, Base: "en" has no hyphen, so its prefix
        // is itself and add() drops the repeat.
        add(language.substr(0, language.find('-')));
    }
    add("Base");
    return languages;
}

} // namespace

void LocalizedStrings::setResourceDirectory(std::string directory)
{
    Tables &state = tables();
    std::lock_guard lock(state.mutex);
    state.directory = std::move(directory);
    // The cache keys leave out the directory, so tables from the old one would still be found.
    state.loaded.clear();
}

std::string LocalizedStrings::resourceDirectory()
{
    Tables &state = tables();
    std::lock_guard lock(state.mutex);
    return state.directory;
}

std::string LocalizedStrings::localizedString(std::string_view key, std::string_view value,
                                              std::string_view table)
{
    // Built before locking, so that asking for the languages does not hold up other lookups.
    const std::vector<std::string> languages = lookupLanguages();
    Tables &state = tables();
    std::lock_guard lock(state.mutex);
    if (!state.directory.empty()) {
        for (const std::string &language : languages) {
            const std::string name = language + ".lproj/" + std::string(table);
            auto it = state.loaded.find(name);
            // A failed read is stored as nullopt too, so it is neither retried nor logged again
            // until the directory is set anew.
            if (it == state.loaded.end())
                it = state.loaded
                         .emplace(name, readTable(state.directory + "/" + name + ".strings"))
                         .first;
            if (!it->second)
                continue;
            // A table without a string for this key passes the search on to the next language.
            if (const std::string *text = it->second->get(key).stringIf())
                return *text;
        }
    }
    return std::string(value.empty() ? key : value);
}

} // namespace pf
