#include "Faultline/FLTLaunchMarker.h"

#include "pf/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string directoryOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The marker opened to test its lock, which is kept until the result goes;
// never waits for a writer, should something else stand under its name.
// Where the file system knows no flock, nobody seems to hold it: the marker
// then means what it meant before instances held it.
TRLFileLock probeMarker(const std::string &path)
{
    return TRLFileLock(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC),
                       TRLFileLock::Mode::Exclusive, TRLFileLock::Wait::No);
}

// Whether a running process holds the marker.
bool heldElsewhere(const TRLFileLock &probe)
{
    return probe.outcome() == TRLFileLock::Outcome::Busy;
}

} // namespace

bool FLTLaunchMarker::create(const std::string &path)
{
    const std::lock_guard lock(m_mutex);
    const TRLFileLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Others take the exclusive lock only under the directory's guard, so
    // this does not wait; without flock the marker still counts.
    m_hold = TRLFileLock(fd, TRLFileLock::Mode::Shared, TRLFileLock::Wait::No);
    return true;
}

bool FLTLaunchMarker::abandoned(const std::string &path) const
{
    const std::lock_guard lock(m_mutex);
    const TRLFileLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    const TRLFileLock probe = probeMarker(path);
    if (!probe) {
        struct stat status
        { };
        return ::stat(path.c_str(), &status) == 0;
    }
    return !heldElsewhere(probe);
}

bool FLTLaunchMarker::release(const std::string &path,
                              const std::function<bool(const std::string &)> &remove)
{
    const std::lock_guard lock(m_mutex);
    const TRLFileLock guard = FLTFileManager::guardDirectory(directoryOf(path));
    m_hold = TRLFileLock();
    const TRLFileLock probe = probeMarker(path);
    if (heldElsewhere(probe)) {
        pf::log::info("Faultline:Crash", "The launch marker stays for another instance's start");
        return true;
    }
    return remove(path);
}
