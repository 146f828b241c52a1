#pragma once

#include <memory>
#include <string>

// An flock(2) lock held through an open descriptor that the object owns:
// the descriptor is closed, and the lock let go, when the object goes or
// is assigned over; a move hands both on. Instances of the program share
// the kits' directories and files, and a lock another open file holds
// tells that an instance works on one. What a lock held elsewhere, a file
// that is gone or a file system without locks means is each caller's
// rule; the opening flags are the caller's too.
class TRLFileLock
{
public:
    enum class Mode : bool { Exclusive, Shared };
    enum class Wait : bool { No, Yes };
    enum class Outcome {
        Taken,
        // Another open file holds a lock in the way.
        Busy,
        // Nothing was opened; for tryLock() also a file removed or replaced
        // under its name before the lock was taken.
        Missing,
        // The file system gave no lock for another reason (it may know no
        // flock at all); the descriptor is held unlocked.
        Refused,
    };

    TRLFileLock() = default;
    // Owns `fd` from now on (-1 gives Missing) and locks it; a signal does
    // not end a wait. The descriptor is held whatever the outcome.
    TRLFileLock(int fd, Mode mode, Wait wait);
    TRLFileLock(TRLFileLock &&other) noexcept;
    TRLFileLock &operator=(TRLFileLock &&other) noexcept;
    TRLFileLock(const TRLFileLock &) = delete;
    TRLFileLock &operator=(const TRLFileLock &) = delete;
    ~TRLFileLock();

    // Locks a descriptor the caller keeps (and closes).
    static Outcome lock(int fd, Mode mode, Wait wait);
    // The regular file at `path`, opened as pf::files::openRegularFile
    // opens it (no link followed, no writer waited for) and locked
    // exclusively without waiting. Null unless the lock was taken; a file
    // that cannot be locked counts as Busy, one its holder removed or
    // replaced while the lock was sought as Missing.
    static std::shared_ptr<TRLFileLock> tryLock(const std::string &path,
                                                Outcome *outcome = nullptr);
    // `fd` locked exclusively without waiting and owned by the result; null,
    // with the descriptor closed, when no lock was taken.
    static std::shared_ptr<TRLFileLock> adopt(int fd);
    // Makes a new regular file at `path` that no other instance ever sees
    // unlocked: another one's start probes every file of a shared directory
    // by taking its lock for a moment, and a file made by name and locked a
    // moment later could be probed in between (then the maker's lock fails
    // and the file counts as left behind). It is made without a name,
    // locked exclusively, then linked at `path`. The descriptor, opened
    // with `accessFlags` (O_WRONLY or O_RDWR, maybe O_APPEND), holds the
    // lock; -1 with errno set (EEXIST when something stands at `path`).
    // Where the file system cannot make files without a name, it is made
    // by name and locked at once.
    static int createLocked(const std::string &path, int accessFlags);

    Outcome outcome() const { return m_outcome; }
    bool isLocked() const { return m_outcome == Outcome::Taken; }
    // Whether a descriptor is held, locked or not.
    explicit operator bool() const { return m_fd >= 0; }
    // Whether the file held has no name left: its holder removed it while
    // the lock was sought.
    bool isRemoved() const;
    // Whether `path` (not followed when a link) still names the file held.
    bool isNamedBy(const std::string &path) const;

private:
    int m_fd = -1;
    Outcome m_outcome = Outcome::Missing;
};
