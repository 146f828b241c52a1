#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

class TRLFileLock;

// The event log being appended to. The file stays open between writes,
// under an exclusive flock(2) so that another instance's clean-up leaves it
// alone; it is reopened when the path changes or the file at the path is
// another one (removed or replaced).
//
// A batch of lines goes out in one write(2) (continued at most twice when
// short), so a written line survives the process being killed; nothing is
// synced, so a power loss may still lose it. A write that fails, or stays
// short, is cut back with ftruncate(2): the log always ends with a whole
// line. The lines of such a write wait in a backlog of at most 1 MiB (the
// oldest go first beyond that, counted in a log line) and are written
// first, into whatever log is current, at the next write.
//
// Not thread-safe: the controller's event queue owns it.
class TLYLogFile
{
public:
    static constexpr std::size_t kBacklogLimit = 1024 * 1024;
    static constexpr int kMaximumWrites = 3;

    // The write(2) the file uses; tests inject short writes and ENOSPC.
    using WriteFunction = ssize_t (*)(int fd, const void *bytes, std::size_t count);
    static WriteFunction setWriteFunctionForTesting(WriteFunction write);

    TLYLogFile() = default;
    ~TLYLogFile();
    TLYLogFile(const TLYLogFile &) = delete;
    TLYLogFile &operator=(const TLYLogFile &) = delete;

    // Makes `path` the open log (creating it, 0644). False when it cannot be
    // opened, e.g. a directory stands there.
    bool open(const std::string &path);
    void close();
    // Closes the log but keeps its lock, which the caller then holds (none
    // when no log is open).
    std::shared_ptr<TRLFileLock> closeKeepingLock();
    const std::string &path() const { return m_path; }
    // Bytes in the open log; 0 when none is open.
    std::uint64_t size() const { return m_size; }
    bool hasBacklog() const { return !m_backlog.empty(); }
    void clearBacklog();

    // Appends `lines` (whole lines, each ending in "\n") to the open log,
    // after `header` when the log is empty and after the backlog. False when
    // the write failed; the lines then wait in the backlog.
    bool append(std::string_view header, std::string_view lines);

private:
    bool writeAll(std::string_view bytes);
    void keepInBacklog(std::string_view lines);

    int m_fd = -1;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::uint64_t m_size = 0;
    std::deque<std::string> m_backlog;
    std::size_t m_backlogBytes = 0;
};
