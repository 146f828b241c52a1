#pragma once

#include <memory>
#include <string>

// An exclusive flock(2) on one of the kit's files for as long as this
// process works on it. Every instance of the program shares the events
// directory: a log, gzip or package file another instance holds locked is
// on its way through that instance's chain and is left alone. Released when
// the object goes.
class TLYFileLock
{
public:
    enum class Outcome {
        Taken,
        // Another open file holds the lock.
        Busy,
        // No regular file there, or the one locked was removed or replaced
        // before the lock was taken: its holder has finished with it.
        Missing,
    };

    // Without waiting; links are not followed.
    static std::shared_ptr<TLYFileLock> tryLock(const std::string &path,
                                                Outcome *outcome = nullptr);
    // Locks an open descriptor, which the lock owns from then on (closed
    // here when it cannot be locked).
    static std::shared_ptr<TLYFileLock> adopt(int fd);
    static bool isLockedElsewhere(const std::string &path);
    // Makes a new regular file at `path` that no other instance ever sees
    // unlocked: another one's start probes every file of the directory by
    // taking its lock for a moment, and a file made by name and locked a
    // moment later could be probed in between (then the maker's lock fails
    // and the file counts as left behind). It is made without a name,
    // locked, then linked at `path`. The descriptor, opened with
    // `accessFlags` (O_WRONLY or O_RDWR, maybe O_APPEND), holds the lock;
    // -1 with errno set (EEXIST when something stands at `path`). Where the
    // file system cannot make files without a name, it is made by name and
    // locked at once.
    static int createLocked(const std::string &path, int accessFlags);

    explicit TLYFileLock(int lockedDescriptor);
    ~TLYFileLock();
    TLYFileLock(const TLYFileLock &) = delete;
    TLYFileLock &operator=(const TLYFileLock &) = delete;

private:
    int m_fd;
};
