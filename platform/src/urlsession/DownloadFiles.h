#pragma once

#include <chrono>
#include <string>

// A download's body goes to a file "corvane-download-XXXXXX.tmp" in the
// temporary directory. A loader holds an exclusive flock on the file while
// it writes it, so that another process can tell a file in use from one
// that a process left behind when it was killed.
namespace pf::downloadfiles {

// Files last written longer ago than this, and held by no process, are
// left behind for good.
inline constexpr std::chrono::seconds kAbandonedAge = std::chrono::hours(1);

// A new download file in `directory`, locked: its descriptor, or -1 with
// errno set. Its path (the pattern when none was made) goes to `path`.
int makeLocked(const std::string &directory, std::string &path);
// Holds the file as long as the descriptor stays open; false when another
// descriptor holds it (a sweep of another process about to remove it).
bool lock(int fd);
// Removes the download files in `directory` of this user that no process
// holds and that were last written longer ago than `minimumAge`; no other
// file, link or directory is touched. The number removed.
int removeAbandoned(const std::string &directory, std::chrono::seconds minimumAge);
// removeAbandoned() with kAbandonedAge, the first time this process asks
// for `directory`: later calls cost a look-up.
void removeAbandonedOnce(const std::string &directory);

} // namespace pf::downloadfiles
