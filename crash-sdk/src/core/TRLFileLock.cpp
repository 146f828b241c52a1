/*
 * Ties an advisory flock(2) lock to an open descriptor: the constructor makes the attempt and
 * keeps its outcome, and destruction closes the descriptor. tryLock() and adopt() build on that
 * and hand out an object only when the lock was taken, while createLocked() returns a bare
 * descriptor that its caller must close. Because flock locks the open file and not its name,
 * isRemoved() and isNamedBy() compare the two.
 */
#include "Trellis/TRLFileLock.h"

#include "pf/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

TRLFileLock::TRLFileLock(int fd, Mode mode, Wait wait)
    : m_fd(fd), m_outcome(fd < 0 ? Outcome::Missing : lock(fd, mode, wait))
{ }

TRLFileLock::TRLFileLock(TRLFileLock &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_outcome(std::exchange(other.m_outcome, Outcome::Missing))
{ }

TRLFileLock &TRLFileLock::operator=(TRLFileLock &&other) noexcept
{
    if (this != &other) {
        // Overwriting m_fd without closing it would leak the old descriptor and keep its lock
        // held.
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_outcome = std::exchange(other.m_outcome, Outcome::Missing);
    }
    return *this;
}

TRLFileLock::~TRLFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TRLFileLock::Outcome TRLFileLock::lock(int fd, Mode mode, Wait wait)
{
    const int operation
        = (mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::Yes ? 0 : LOCK_NB);
    int result;
    // A signal can interrupt a waiting flock, which is no answer about the lock, so the call is
    // repeated.
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    if (result == 0)
        return Outcome::Taken;
    return errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Refused;
}

std::shared_ptr<TRLFileLock> TRLFileLock::tryLock(const std::string &path, Outcome *outcome)
{
    Outcome ignored = Outcome::Taken;
    Outcome &result = outcome ? *outcome : ignored;
    auto taken = std::make_shared<TRLFileLock>(pf::files::openRegularFile(path), Mode::Exclusive,
                                               Wait::No);
    // Callers of tryLock() see only Taken, Busy or Missing; a refused lock counts as Busy.
    result = taken->outcome() == Outcome::Refused ? Outcome::Busy : taken->outcome();
    // The path may be unlinked or replaced between open and flock, leaving a lock on a file that
    // others can no longer find. The check is therefore useful only after locking.
    if (result == Outcome::Taken && !taken->isNamedBy(path))
        result = Outcome::Missing;
    return result == Outcome::Taken ? taken : nullptr;
}

// Takes ownership of fd even on failure: the local object closes it when null is returned.
std::shared_ptr<TRLFileLock> TRLFileLock::adopt(int fd)
{
    auto taken = std::make_shared<TRLFileLock>(fd, Mode::Exclusive, Wait::No);
    return taken->isLocked() ? taken : nullptr;
}

int TRLFileLock::createLocked(const std::string &path, int accessFlags)
{
    const std::size_t slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/" and "b" gives ".". The unnamed file must be in the target's
    // directory, as a hard link cannot cross file systems.
    const std::string directory = slash == std::string::npos ? "."
        : slash == 0                                         ? "/"
                                                             : path.substr(0, slash);
    const int unnamed = ::open(directory.c_str(), O_TMPFILE | O_CLOEXEC | accessFlags, 0644);
    if (unnamed >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        // Locking comes before linking, so the file is never visible under its name unlocked.
        // linkat does not replace an existing name; it fails with EEXIST.
        if (lock(unnamed, Mode::Exclusive, Wait::No) == Outcome::Taken
            && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return unnamed;
        // close() may change errno, which the caller reads after a -1.
        const int error = errno;
        ::close(unnamed);
        errno = error;
        // Without /proc the file cannot be named: made by name below.
        if (error != ENOENT)
            return -1;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    const int fd
        = ::open(path.c_str(), accessFlags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        (void)lock(fd, Mode::Exclusive, Wait::No);
    return fd;
}

bool TRLFileLock::isRemoved() const
{
    struct stat status
    { };
    return m_fd >= 0 && ::fstat(m_fd, &status) == 0 && status.st_nlink == 0;
}

// lstat does not follow links, so a symlink at the path never matches, even one that leads to the
// locked file. Inode numbers are unique only within a device, hence both are compared.
bool TRLFileLock::isNamedBy(const std::string &path) const
{
    struct stat named
    { };
    struct stat open
    { };
    return m_fd >= 0 && ::lstat(path.c_str(), &named) == 0 && ::fstat(m_fd, &open) == 0
        && named.st_dev == open.st_dev && named.st_ino == open.st_ino && open.st_nlink > 0;
}
