/*
 * Guards files with exclusive flock locks that are tried without waiting. A lock object owns the
 * descriptor, and the lock lasts until that descriptor and its duplicates are closed. tryLock()
 * serves files that exist, while createLocked() returns a bare locked descriptor for a new file,
 * which adopt() can turn into a lock object.
 */
#include "Tally/TLYFileLock.h"

#include "pf/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Compares device and inode, since the path may by now name another file or none. lstat keeps a
// link at the path from passing as its target.
bool namesSameFile(const std::string &path, int fd)
{
    struct stat named
    { };
    struct stat open
    { };
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino && open.st_nlink > 0;
}

} // namespace

std::shared_ptr<TLYFileLock> TLYFileLock::tryLock(const std::string &path, Outcome *outcome)
{
    Outcome ignored = Outcome::Taken;
    Outcome &result = outcome ? *outcome : ignored;
    const int fd = pf::files::openRegularFile(path);
    if (fd < 0) {
        result = Outcome::Missing;
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        result = Outcome::Busy;
        return nullptr;
    }
    // The holder may have removed the file between the open and the lock.
    if (!namesSameFile(path, fd)) {
        ::close(fd);
        result = Outcome::Missing;
        return nullptr;
    }
    result = Outcome::Taken;
    return std::make_shared<TLYFileLock>(fd);
}

// Takes ownership of the descriptor even on failure, when it is closed. A lock already held
// through the same open file is no obstacle, as flock simply grants it again.
std::shared_ptr<TLYFileLock> TLYFileLock::adopt(int fd)
{
    if (fd < 0)
        return nullptr;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<TLYFileLock>(fd);
}

// The lock won by a successful probe is released at once, when the returned object is destroyed.
bool TLYFileLock::isLockedElsewhere(const std::string &path)
{
    Outcome outcome = Outcome::Taken;
    (void)tryLock(path, &outcome);
    return outcome == Outcome::Busy;
}

int TLYFileLock::createLocked(const std::string &path, int accessFlags)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
        : slash == 0                                         ? "/"
                                                             : path.substr(0, slash);
    // The file starts without a name, so it can be locked before anyone can find it; accessFlags
    // must allow writing for O_TMPFILE to work.
    const int unnamed = ::open(directory.c_str(), O_TMPFILE | O_CLOEXEC | accessFlags, 0644);
    if (unnamed >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        // linkat() gives the file its name through /proc and fails if the path is already taken,
        // so nothing is overwritten.
        if (::flock(unnamed, LOCK_EX | LOCK_NB) == 0
            && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        // Saved because close() may change errno, which is tested next and left for the caller.
        const int error = errno;
        ::close(unnamed);
        errno = error;
        // Without /proc the file cannot be named: made by name below.
        if (error != ENOENT)
            return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        // Only errors that suggest O_TMPFILE is unsupported lead to the creation by name; others,
        // such as a missing directory, are final.
        return -1;
    }
    // O_EXCL refuses a path that already exists, links included, so this way too yields only a new
    // file.
    const int fd
        = ::open(path.c_str(), accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        (void)::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

TLYFileLock::TLYFileLock(int lockedDescriptor) : m_fd(lockedDescriptor)
{ }

TLYFileLock::~TLYFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}
