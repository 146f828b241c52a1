#pragma once

#include "pf/PlatformExport.h"

#include "pf/Error.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// File-system operations on paths. Failures come back as errors in
// kPOSIXErrorDomain with the errno value as code, a description that names
// the path, and the path under kFilePathErrorKey. Nothing here throws.
namespace pf::files {

PF_EXPORT bool exists(const std::string &path);
PF_EXPORT bool isDirectory(const std::string &path);
PF_EXPORT bool isRegularFile(const std::string &path);

PF_EXPORT std::optional<Data> readFile(const std::string &path, OptError *error = nullptr);
// The same, failing with EFBIG, having read no more than about that much,
// for a file longer than `maximumLength` bytes.
PF_EXPORT std::optional<Data> readFile(const std::string &path, std::size_t maximumLength,
                                       OptError *error = nullptr);

// Whether a symbolic link as the last component of a path is followed to
// the file it names. Settings files may be links into a dotfiles checkout;
// crash reports and other files the program alone owns never are.
enum class FollowLinks : bool { No, Yes };

// The entry that `path` leads to through the symbolic links of its last
// component: an existing entry that is no link, or a missing one in an
// existing directory (the target of a dangling link). nullopt for a loop,
// an unreadable link or a link into a missing directory.
PF_EXPORT std::optional<std::string> endOfLinks(const std::string &path);

// Opens a regular file for reading without waiting for the writer of a
// FIFO: anything but a regular file fails (EISDIR for a directory, else
// ENOTSUP). Unless told to follow it, a symbolic link in the last component
// fails with ELOOP. The blocking, close-on-exec descriptor is the caller's;
// -1 on failure.
PF_EXPORT int openRegularFile(const std::string &path, OptError *error = nullptr,
                              FollowLinks followLinks = FollowLinks::No);
// The bounded readFile of a file opened as openRegularFile opens it.
PF_EXPORT std::optional<Data> readRegularFile(const std::string &path, std::size_t maximumLength,
                                              OptError *error = nullptr,
                                              FollowLinks followLinks = FollowLinks::No);

// Replaces the file at `path` so that readers see either the old or the
// new content, never a mix: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over the target.
// The new file takes `permissions` when given, else the mode of the file it
// replaces, else 0666 less the umask. On failure the old file is untouched
// and no temporary file is left behind. A symbolic link at `path` is
// replaced unless told to follow it: then the file it names is replaced in
// its own directory (also when the link dangles, if that directory exists)
// and the link stays.
PF_EXPORT OptError writeFileAtomically(const std::string &path, std::string_view bytes,
                                       std::optional<unsigned> permissions = std::nullopt,
                                       FollowLinks followLinks = FollowLinks::No);
PF_EXPORT OptError writeFileAtomically(const std::string &path, const Data &bytes,
                                       std::optional<unsigned> permissions = std::nullopt,
                                       FollowLinks followLinks = FollowLinks::No);

// Removes the temporary files that writeFileAtomically(path, ...) leaves
// when the process is killed mid-write, once unchanged for at least `age`:
// a younger one may belong to a write still under way. Nothing else in the
// directory is touched. Follows a link at `path` as the write does.
PF_EXPORT void removeStaleTemporaryFiles(const std::string &path, std::chrono::seconds age,
                                         FollowLinks followLinks = FollowLinks::No);

// Removes the entry `name` of the directory open as `directoryFd` when it is
// a file that a killed process left behind: a regular file of this user,
// last written longer ago than `minimumAge`, whose flock no open file
// description holds. Its writers hold that lock as long as they write it.
// The entry is looked at before it is opened, so that a device or a pipe by
// that name is never opened and a young file never locked (its maker always
// gets its own lock); a symbolic link is never followed. The lock is held
// until the name is gone, and only while the name still leads to the locked
// file. Whether it went.
PF_EXPORT bool removeIfAbandoned(int directoryFd, const std::string &name,
                                 std::chrono::seconds minimumAge);

// Creates a directory; with intermediates also every missing parent, and
// an existing directory is then no error. Mode 0755 less the umask unless
// given.
PF_EXPORT OptError createDirectory(const std::string &path, bool withIntermediates = true,
                                   unsigned permissions = 0755);

// Removes a file, a symbolic link (not its target) or a whole directory tree.
PF_EXPORT OptError removeItem(const std::string &path);

// Moves a file or directory to `to`, which must not exist yet (EEXIST).
// Across file systems the item is copied (into a temporary name next to
// `to`, then renamed, so a partial copy never appears under `to`) and the
// source removed afterwards.
PF_EXPORT OptError moveItem(const std::string &from, const std::string &to);

// Copies a file, symbolic link or directory tree to `to`, which must not
// exist yet. Modes are kept; symbolic links are copied as links.
PF_EXPORT OptError copyItem(const std::string &from, const std::string &to);

// Names of the entries of a directory ("." and ".." left out), sorted.
PF_EXPORT std::optional<std::vector<std::string>> contentsOfDirectory(const std::string &path,
                                                                      OptError *error = nullptr);

// A string unique across processes and time: 32 random hexadecimal digits.
PF_EXPORT std::string uniqueString();
// A path in `directory` that did not exist when asked for: `prefix`
// followed by a unique string and `suffix`.
PF_EXPORT std::string uniqueTemporaryPath(const std::string &directory,
                                          std::string_view prefix = "tmp.",
                                          std::string_view suffix = {});

// Seam for tests: the rename that moveItem uses (same contract as
// rename(2) without replacing an existing target). Returns the previous
// function; nullptr restores the default.
using RenameFunction = int (*)(const char *from, const char *to);
PF_EXPORT RenameFunction setRenameFunctionForTesting(RenameFunction rename);

} // namespace pf::files
