#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"
#include "pf/Value.h"

#include <functional>
#include <optional>
#include <string>

// A dictionary of settings kept as a property-list file, as both defaults
// stores keep theirs. Reading screens out what could never be written back,
// so that one bad value cannot block every later save; a file that had to
// be screened or could not be read is kept aside, never overwritten.
// Nothing here locks: callers serialise access to a file themselves.
namespace pf::settingsfile {

enum class State {
    Missing, // no file, or an empty one: nothing that could be lost
    Read,
    Pruned, // read, but some values were left out
    Damaged, // not a dictionary in a property list, or a directory
    Unreadable, // exists but cannot be read (permissions, I/O)
};

struct Contents
{
    State state = State::Missing;
    Dictionary values;
    OptError error; // why it is Unreadable
};

// Receives each line worth a warning, in the caller's log.
using Warn = std::function<void(const std::string &line)>;

// The dictionary in the file at `path`. Values that cannot be written back
// (a date beyond what the format holds, a string with a NUL character) are
// left out, each named in a warning.
PF_EXPORT Contents read(const std::string &path, const Warn &warn);

// Moves the file of a Damaged or Pruned read to <path>.corrupt (or
// .corrupt.1 and on when taken), saying so; false, with the reason, when
// it could not be moved.
PF_EXPORT bool moveAside(const std::string &path, State state, const Warn &warn);

// nullopt when `value` can be written under `key` to a settings file,
// otherwise the reason in words.
PF_EXPORT std::optional<std::string> unwritableReason(const std::string &key, const Value &value);

} // namespace pf::settingsfile
