#pragma once

#include "pf/PlatformExport.h"

#include <string>

// The user's base directories after the XDG base-directory rules: an
// environment variable wins when it holds an absolute path (relative ones
// are ignored, as the rules require), otherwise the standard place under
// the home directory. Nothing is cached, so a changed environment is seen
// at the next call.
namespace pf::paths {

// $HOME, or the home directory of the user database, or "/".
std::string homeDirectory();
// $XDG_CONFIG_HOME or ~/.config: settings.
std::string configHome();
// $XDG_DATA_HOME or ~/.local/share: files the program keeps.
std::string dataHome();
// $XDG_STATE_HOME or ~/.local/state: logs and history that may be lost.
std::string stateHome();
// $XDG_CACHE_HOME or ~/.cache: files that may be deleted at any time.
std::string cacheHome();
// The user's documents folder: $XDG_DOCUMENTS_DIR when absolute, else the
// XDG_DOCUMENTS_DIR line of <configHome>/user-dirs.dirs ("$HOME/..." or an
// absolute path), else ~/Documents when it exists, else the home directory.
PF_EXPORT std::string documentsDirectory();
// The value of one line "NAME=\"$HOME/dir\"" of user-dirs.dirs text, with
// $HOME replaced by `home`; empty when the name is missing or its value is
// neither absolute nor under $HOME.
PF_EXPORT std::string userDirectoryFromUserDirs(const std::string &text, const std::string &name,
                                                const std::string &home);
// $XDG_RUNTIME_DIR; else /run/user/<uid> when it exists and belongs to the
// user; else <temporary directory>/runtime-<uid>, created with mode 0700.
std::string runtimeDirectory();
// $TMPDIR when absolute, else "/tmp".
std::string temporaryDirectory();

} // namespace pf::paths
