#include "Faultline/FLTLaunchMarker.h"

#include "pf/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string directoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool lockFile(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Whether a running process holds the marker open as `fd`. Where the file
// system knows no flock, nobody seems to: the marker then means what it
// meant before instances held it.
bool heldElsewhere(int fd)
{
    return !lockFile(fd, LOCK_EX | LOCK_NB) && errno == EWOULDBLOCK;
}

// The marker opened to test or take its lock; never waits for a writer,
// should something else stand under its name.
int openMarker(const std::string &path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

bool FLTLaunchMarker::create(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    const FLTReportLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Others take the exclusive lock only under the directory's guard, so
    // this does not wait; without flock the marker still counts.
    lockFile(fd, LOCK_SH | LOCK_NB);
    m_hold = FLTReportLock(fd);
    return true;
}

bool FLTLaunchMarker::abandoned(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    const FLTReportLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    const int fd = openMarker(path);
    if (fd < 0) {
        struct stat status
        { };
        return ::stat(path.c_str(), &status) == 0;
    }
    const bool held = heldElsewhere(fd);
    ::close(fd);
    return !held;
}

bool FLTLaunchMarker::release(const std::string &path,
                              const std::function<bool(const std::string &)> &remove)
{
    const std::lock_guard lock(m_mutex);
    const FLTReportLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    m_hold = FLTReportLock();
    const int fd = openMarker(path);
    if (fd >= 0 && heldElsewhere(fd)) {
        ::close(fd);
        pf::log::info("Faultline:Crash", "The launch marker stays for another instance's start");
        return true;
    }
    const bool removed = remove(path);
    if (fd >= 0)
        ::close(fd);
    return removed;
}
