#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/Value.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// A dictionary of settings kept as a property-list file, as both defaults
// stores keep theirs. Reading screens out what could never be written back,
// so that one bad value cannot block every later save; a file that had to
// be screened or could not be read is kept aside, never overwritten.
// Nothing here locks: callers serialise access to a file themselves.
namespace pf::settingsfile {

// Far beyond what any settings file of ours holds; a longer one, or a FIFO
// or device in its place, is Unreadable rather than read without end.
inline constexpr std::size_t kMaximumFileLength = 16 * 1024 * 1024;
// A write killed midway leaves its temporary file; one untouched this long
// belongs to no write still under way.
inline constexpr std::chrono::seconds kStaleTemporaryAge = std::chrono::minutes(10);

enum class State {
    Missing, // no file, or an empty one: nothing that could be lost
    Read,
    Pruned, // read, but some values were left out
    Damaged, // not a dictionary in a property list, or a directory
    Unreadable, // exists but cannot be read (permissions, I/O, too long, not a file)
};

struct Contents
{
    State state = State::Missing;
    Dictionary values;
    OptError error; // why it is Unreadable
};

// Receives each line worth a warning, in the caller's log.
using Warn = std::function<void(const std::string &line)>;

// The dictionary in the file at `path`, followed through a symbolic link.
// Values that cannot be written back (a date beyond what the format holds,
// a string with a NUL character) are left out, each named in a warning.
PF_EXPORT Contents read(const std::string &path, const Warn &warn);

// Stores `bytes` as the file at `path` atomically, first removing the
// temporary files that killed writes of it left behind. A symbolic link at
// `path` stays: the file it names is replaced.
PF_EXPORT OptError write(const std::string &path, const Data &bytes,
                         std::optional<unsigned> permissions = std::nullopt);

// Moves the file of a Damaged or Pruned read to <path>.corrupt (or
// .corrupt.1 and on when taken), saying so; false, with the reason, when
// it could not be moved. A symbolic link at `path` stays: the file it
// names is moved, and the next write() creates a fresh one in its place.
PF_EXPORT bool moveAside(const std::string &path, State state, const Warn &warn);

// nullopt when `value` can be written under `key` to a settings file,
// otherwise the reason in words.
PF_EXPORT std::optional<std::string> unwritableReason(const std::string &key, const Value &value);

} // namespace pf::settingsfile
