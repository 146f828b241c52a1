#include "pf/SettingsFile.h"

#include "pf/Files.h"
#include "pf/PropertyList.h"
#include "pf/SerializationErrors.h"

#include <cerrno>
#include <vector>

namespace pf::settingsfile {

namespace {

// Another writer may have stored what no one can write back. Merged into
// every later write, such a value would make each of them fail; left out,
// it costs only itself.
bool pruneUnwritable(const std::string &path, Dictionary *values, const Warn &warn)
{
    std::vector<std::string> unwritable;
    for (const auto &[key, value] : *values) {
        if (auto reason = unwritableReason(key, value)) {
            warn("The setting \"" + key + "\" in " + path
                 + " cannot be written back and is ignored: " + *reason);
            unwritable.push_back(key);
        }
    }
    for (const std::string &key : unwritable)
        values->remove(key);
    return !unwritable.empty();
}

// The entry to keep aside for a bad read of `path`. Through a symbolic link
// (a dotfiles checkout) that is the file it names: the link stays, and the
// next write puts a fresh file where the damaged one was. A directory is no
// file any write could replace, so the entry at `path` itself goes.
std::string damagedEntry(const std::string &path)
{
    if (files::isDirectory(path))
        return path;
    return files::endOfLinks(path).value_or(path);
}

// Moves `entry` to <path>.corrupt, or .corrupt.1 and on when taken, naming
// the place in `aside`.
OptError moveToFreeAsideName(const std::string &entry, const std::string &path, std::string &aside)
{
    constexpr int kMaximumAsideNames = 100;
    for (int attempt = 0; attempt < kMaximumAsideNames; ++attempt) {
        aside = path + ".corrupt" + (attempt == 0 ? std::string() : "." + std::to_string(attempt));
        OptError failure = files::moveItem(entry, aside);
        if (!failure || failure->code() != EEXIST)
            return failure;
    }
    return Error::posix(EEXIST).withUserInfoValue(kLocalizedDescriptionKey,
                                                  "no free name to move it to beside " + path);
}

} // namespace

std::optional<std::string> unwritableReason(const std::string &key, const Value &value)
{
    if (auto problem = plist::validate(Dictionary {{key, value}}))
        return problem->userInfo().get(kDebugDescriptionErrorKey).toString();
    return std::nullopt;
}

Contents read(const std::string &path, const Warn &warn)
{
    Contents contents;
    OptError error;
    const std::optional<Data> data
        = files::readRegularFile(path, kMaximumFileLength, &error, files::FollowLinks::Yes);
    if (!data) {
        if (error->code() == ENOENT || error->code() == ENOTDIR) {
            contents.state = State::Missing;
        } else if (error->code() == EISDIR) {
            contents.state = State::Damaged;
        } else {
            contents.state = State::Unreadable;
            contents.error = std::move(error);
        }
        return contents;
    }
    if (data->empty())
        return contents;
    std::optional<Value> value = plist::parse(*data);
    if (!value || !value->isDictionary()) {
        contents.state = State::Damaged;
        return contents;
    }
    contents.values = std::move(*value->dictionaryIf());
    contents.state = pruneUnwritable(path, &contents.values, warn) ? State::Pruned : State::Read;
    return contents;
}

OptError write(const std::string &path, const Data &bytes, std::optional<unsigned> permissions)
{
    files::removeStaleTemporaryFiles(path, kStaleTemporaryAge, files::FollowLinks::Yes);
    return files::writeFileAtomically(path, bytes, permissions, files::FollowLinks::Yes);
}

bool moveAside(const std::string &path, State state, const Warn &warn)
{
    const std::string why = state == State::Damaged
        ? " could not be read as a property list; it was moved to "
        : " held settings that cannot be written back; it was moved to ";
    const std::string outcome = state == State::Damaged ? " and the settings start empty."
                                                        : " and the other settings are kept.";
    const std::string damaged = damagedEntry(path);
    const std::string named = damaged == path ? path : path + " (a link to " + damaged + ")";
    std::string aside;
    OptError failure = moveToFreeAsideName(damaged, path, aside);
    // A link's target in a folder or on a mount the user cannot change
    // (a read-only store of dotfiles) stays as it is; the link goes aside
    // instead, so that the settings can be saved again.
    if (failure && damaged != path) {
        warn("Cannot move the damaged " + damaged + " aside: " + failure->localizedDescription()
             + "; the link " + path + " is moved aside instead.");
        failure = moveToFreeAsideName(path, path, aside);
    }
    if (!failure) {
        warn(named + why + aside + outcome);
        return true;
    }
    warn("Cannot move the damaged " + named + " aside: " + failure->localizedDescription()
         + "; it is not overwritten.");
    return false;
}

} // namespace pf::settingsfile
