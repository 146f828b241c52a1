#include "DownloadFiles.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf::downloadfiles {

namespace {

constexpr std::string_view kPrefix = "corvane-download-";
constexpr std::string_view kSuffix = ".tmp";
// What mkostemps() puts in place of "XXXXXX".
constexpr std::size_t kUniqueLength = 6;

bool isDownloadFileName(std::string_view name)
{
    if (name.size() != kPrefix.size() + kUniqueLength + kSuffix.size() || !name.starts_with(kPrefix)
        || !name.ends_with(kSuffix))
        return false;
    const std::string_view unique = name.substr(kPrefix.size(), kUniqueLength);
    return std::all_of(unique.begin(), unique.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool isOldFileOfOurs(const struct stat &status, std::time_t writtenBefore)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
        && status.st_mtim.tv_sec < writtenBefore;
}

bool removeIfAbandoned(int directoryFd, const char *name, std::time_t writtenBefore)
{
    // Looked at before it is opened: a device or a pipe by that name is
    // never opened, and a young file is never locked, so that its maker
    // always gets its own lock.
    struct stat named
    { };
    if (::fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0
        || !isOldFileOfOurs(named, writtenBefore))
        return false;
    const int fd = ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened
    { };
    bool remove = ::fstat(fd, &opened) == 0 && sameFile(opened, named)
        && isOldFileOfOurs(opened, writtenBefore) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // The name still leads to the file locked: nothing took its place.
    remove = remove && ::fstatat(directoryFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(opened, named) && ::unlinkat(directoryFd, name, 0) == 0;
    ::close(fd);
    return remove;
}

} // namespace

int makeLocked(const std::string &directory, std::string &path)
{
    std::string pattern = directory + "/" + std::string(kPrefix) + "XXXXXX" + std::string(kSuffix);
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
    const std::time_t writtenBefore = std::time(nullptr) - std::time_t(minimumAge.count());
    int removed = 0;
    while (const dirent *entry = ::readdir(listing)) {
        if (isDownloadFileName(entry->d_name)
            && removeIfAbandoned(::dirfd(listing), entry->d_name, writtenBefore))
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
        std::lock_guard lock(mutex);
        if (!swept.insert(directory).second)
            return;
    }
    removeAbandoned(directory, kAbandonedAge);
}

} // namespace pf::downloadfiles
