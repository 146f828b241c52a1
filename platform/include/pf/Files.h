#pragma once

#include "pf/Error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File-system operations on paths. Failures come back as errors in
// kPOSIXErrorDomain with the errno value as code, a description that names
// the path, and the path under kFilePathErrorKey. Nothing here throws.
namespace pf::files {

bool exists(const std::string &path);
bool isDirectory(const std::string &path);
bool isRegularFile(const std::string &path);

std::optional<Data> readFile(const std::string &path, OptError *error = nullptr);

// Replaces the file at `path` so that readers see either the old or the
// new content, never a mix: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over the target.
// The new file takes `permissions` when given, else the mode of the file it
// replaces, else 0666 less the umask. On failure the old file is untouched
// and no temporary file is left behind.
OptError writeFileAtomically(const std::string &path, std::string_view bytes,
                             std::optional<unsigned> permissions = std::nullopt);
OptError writeFileAtomically(const std::string &path, const Data &bytes,
                             std::optional<unsigned> permissions = std::nullopt);

// Creates a directory; with intermediates also every missing parent, and
// an existing directory is then no error. Mode 0755 less the umask unless
// given.
OptError createDirectory(const std::string &path, bool withIntermediates = true,
                         unsigned permissions = 0755);

// Removes a file, a symbolic link (not its target) or a whole directory tree.
OptError removeItem(const std::string &path);

// Moves a file or directory to `to`, which must not exist yet (EEXIST).
// Across file systems the item is copied (into a temporary name next to
// `to`, then renamed, so a partial copy never appears under `to`) and the
// source removed afterwards.
OptError moveItem(const std::string &from, const std::string &to);

// Copies a file, symbolic link or directory tree to `to`, which must not
// exist yet. Modes are kept; symbolic links are copied as links.
OptError copyItem(const std::string &from, const std::string &to);

// Names of the entries of a directory ("." and ".." left out), sorted.
std::optional<std::vector<std::string>> contentsOfDirectory(const std::string &path,
                                                            OptError *error = nullptr);

// A string unique across processes and time: 32 random hexadecimal digits.
std::string uniqueString();
// A path in `directory` that did not exist when asked for: `prefix`
// followed by a unique string and `suffix`.
std::string uniqueTemporaryPath(const std::string &directory, std::string_view prefix = "tmp.",
                                std::string_view suffix = {});

// Seam for tests: the rename that moveItem uses (same contract as
// rename(2) without replacing an existing target). Returns the previous
// function; nullptr restores the default.
using RenameFunction = int (*)(const char *from, const char *to);
RenameFunction setRenameFunctionForTesting(RenameFunction rename);

} // namespace pf::files
