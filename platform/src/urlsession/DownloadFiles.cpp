/*
 * Makes temporary files for download bodies and clears out those left behind. A new file takes its
 * name from mkostemps() and is locked at once; a sweep removes an entry when its name has exactly
 * the shape made here and files::removeIfAbandoned() agrees. Both sides share the name constants,
 * so changing them leaves files made under the former names unrecognised.
 */
#include "DownloadFiles.h"

#include "pf/Files.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pf::downloadfiles {

namespace {

constexpr std::string_view kPrefix = "corvane-download-";
constexpr std::string_view kSuffix = ".tmp";
// What mkostemps() puts in place of "XXXXXX".
constexpr std::size_t kUniqueLength = 6;

bool isDownloadFileName(std::string_view name)
{
    // The whole name is 17 + 6 + 4 = 27 characters; with the length settled first, the substr()
    // below stays in range.
    if (name.size() != kPrefix.size() + kUniqueLength + kSuffix.size() || !name.starts_with(kPrefix)
        || !name.ends_with(kSuffix))
        return false;
    const std::string_view unique = name.substr(kPrefix.size(), kUniqueLength);
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

} // namespace

int makeLocked(const std::string &directory, std::string &path)
{
    std::string pattern = directory + "/" + std::string(kPrefix) + "XXXXXX" + std::string(kSuffix);
    // The suffix length of 4 tells mkostemps() that the X's end before ".tmp"; the chosen name is
    // written over them in the pattern itself.
    const int fd = ::mkostemps(pattern.data(), int(kSuffix.size()), O_CLOEXEC);
    path = std::move(pattern);
    if (fd >= 0)
        lock(fd);
    return fd;
}

bool lock(int fd)
{
    // Not held where the file system has no locks: then the file's age
    // alone keeps it.
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

int removeAbandoned(const std::string &directory, std::chrono::seconds minimumAge)
{
    DIR *listing = ::opendir(directory.c_str());
    if (!listing)
        return 0;
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (isDownloadFileName(entry->d_name)
            && files::removeIfAbandoned(::dirfd(listing), entry->d_name, minimumAge))
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

void removeAbandonedOnce(const std::string &directory)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        // The mutex covers the look-up alone, so a slow sweep does not hold up other threads. The
        // name goes in before the sweep, so a second caller may return while the first is still
        // sweeping.
        std::lock_guard lock(mutex);
        if (!swept.insert(directory).second)
            return;
    }
    removeAbandoned(directory, kAbandonedAge);
}

} // namespace pf::downloadfiles
