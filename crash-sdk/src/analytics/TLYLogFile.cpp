/*
 * Appends analytics lines to a locked log file and holds back lines that could not be written.
 * Appending joins a header, waiting lines and new lines into one buffer when needed, then writes
 * it whole or cuts the file back to its earlier length. The tracked size drives both the header
 * decision and that cut. Waiting lines outlive a close, so they go into whichever file is opened
 * next.
 */
#include "Tally/TLYLogFile.h"

#include "Tally/TLYLogger.h"

#include "Trellis/TRLFileLock.h"
#include "Trellis/TRLLog.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kLabel = "WriteOperation";

std::atomic<TLYLogFile::WriteFunction> s_write {&::write};

} // namespace

TLYLogFile::WriteFunction TLYLogFile::setWriteFunctionForTesting(WriteFunction write)
{
    // Passing null restores the system call. The previous function is returned so that a test can
    // put it back.
    return s_write.exchange(write ? write : &::write);
}

TLYLogFile::~TLYLogFile()
{
    close();
}

bool TLYLogFile::open(const std::string &path)
{
    struct stat status
    { };
    // The path must still lead to the open file. If the log was renamed or deleted, the descriptor
    // would go on writing to a file no longer found under this path, so device and inode are
    // compared.
    if (m_fd >= 0 && path == m_path && ::stat(path.c_str(), &status) == 0
        && status.st_dev == m_device && status.st_ino == m_inode)
        return true;
    close();
    // A new log is locked before it has a name: another instance's start
    // skips it then, instead of taking it for one left behind.
    int fd = TRLFileLock::createLocked(path, O_WRONLY | O_APPEND);
    if (fd < 0) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        (void)TRLFileLock::lock(fd, TRLFileLock::Mode::Exclusive, TRLFileLock::Wait::No);
    }
    // Size tracking and cutting back need a regular file, so a device or pipe at this path is
    // refused.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_path = path;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    // An existing log keeps its length here, which stops append from writing the header a second
    // time.
    m_size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

void TLYLogFile::close()
{
    if (m_fd < 0)
        return;
    // The descriptor is given up even after an error: Linux has released it by then, and closing
    // the number again could hit a file opened since.
    if (::close(m_fd) != 0)
        TLYLogger::sharedLogger().logWithLabel(kLabel, "Failed to close file, error: %s",
                                               std::strerror(errno));
    m_fd = -1;
    m_path.clear();
    m_size = 0;
}

std::shared_ptr<TRLFileLock> TLYLogFile::closeKeepingLock()
{
    if (m_fd < 0)
        return nullptr;
    // Taken again: at the open another file could have held it.
    auto lock = TRLFileLock::adopt(m_fd);
    // The descriptor now belongs to the lock, so it is forgotten here without being closed.
    m_fd = -1;
    m_path.clear();
    m_size = 0;
    return lock;
}

void TLYLogFile::clearBacklog()
{
    m_backlog.clear();
    m_backlogBytes = 0;
}

// False means the lines were not written but put in the backlog. The caller must not append them
// again, or they would appear twice.
bool TLYLogFile::append(std::string_view header, std::string_view lines)
{
    if (m_fd < 0) {
        keepInBacklog(lines);
        return false;
    }
    // The usual case, lines after lines, is written as it stands; only a
    // header or a backlog is put together with the lines first, to keep
    // one write.
    std::string joined;
    if ((m_size == 0 && !header.empty()) || !m_backlog.empty()) {
        joined.reserve(header.size() + m_backlogBytes + lines.size());
        if (m_size == 0)
            joined.append(header);
        // Waiting lines come before the new ones, which keeps the log in order of arrival.
        for (const std::string &waiting : m_backlog)
            joined.append(waiting);
        joined.append(lines);
    }
    if (writeAll(joined.empty() ? lines : std::string_view(joined))) {
        m_backlog.clear();
        m_backlogBytes = 0;
        return true;
    }
    keepInBacklog(lines);
    return false;
}

bool TLYLogFile::writeAll(std::string_view bytes)
{
    // The length to return to if not all bytes get out. With 100 bytes in the file and 30 of 50
    // written before an error, the file is cut back to 100, so no half line stays behind.
    const std::uint64_t before = m_size;
    std::size_t written = 0;
    for (int attempt = 0; attempt < kMaximumWrites && written < bytes.size(); ++attempt) {
        const std::size_t left = bytes.size() - written;
        const ssize_t result = s_write.load()(m_fd, bytes.data() + written, left);
        if (result < 0)
            TLYLogger::sharedLogger().logWithLabel(kLabel, "Failed to write: %s\n",
                                                   std::strerror(errno));
        if (result <= 0)
            break;
        // Accepting a count larger than requested would move past the end of the buffer and make
        // the next subtraction wrap around.
        if (static_cast<std::size_t>(result) > left) {
            TLYLogger::sharedLogger().logWithLabel(
                kLabel, "Error: length doesn't make sense (%zd, %zu)\n", result, left);
            break;
        }
        written += static_cast<std::size_t>(result);
    }
    if (written == bytes.size()) {
        m_size = before + written;
        return true;
    }
    TLYLogger::sharedLogger().logWithLabel(kLabel, "Error: exited write loop without success\n");
    if (written > 0 && ::ftruncate(m_fd, static_cast<off_t>(before)) != 0)
        TRLLog(TRLLogLevel::Error, "Tally", "Could not cut a partial line from %s: %s",
               m_path.c_str(), std::strerror(errno));
    m_size = before;
    return false;
}

void TLYLogFile::keepInBacklog(std::string_view lines)
{
    std::size_t start = 0;
    while (start < lines.size()) {
        std::size_t end = lines.find('\n', start);
        // Each entry keeps its newline, so entries can be joined without separators: "a\nb\n"
        // gives two entries of 2 bytes.
        end = end == std::string_view::npos ? lines.size() : end + 1;
        m_backlog.emplace_back(lines.substr(start, end - start));
        m_backlogBytes += end - start;
        start = end;
    }
    std::size_t dropped = 0;
    // Whole lines are dropped from the oldest on until the rest fits. A single line over the limit
    // is dropped as well, leaving the backlog empty.
    while (m_backlogBytes > kBacklogLimit && !m_backlog.empty()) {
        m_backlogBytes -= m_backlog.front().size();
        m_backlog.pop_front();
        ++dropped;
    }
    if (dropped > 0)
        TRLLog(TRLLogLevel::Error, "Tally",
               "No room to write analytics events: dropped the %zu oldest waiting lines.", dropped);
}
