#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <memory>

namespace pf {

class RunLoop;

// Something a run loop waits for: a due time, a signal from another thread,
// or a file descriptor becoming ready. A source is scheduled on one run loop
// in one or more modes (RunLoop::addSource) and is handled only while that
// loop runs in one of them; otherwise it waits, and nothing is lost.
//
// The run loop keeps a scheduled source alive, so a source and whatever its
// handler captures live until it is invalidated. invalidate() may be called
// from any thread, including from inside the source's own handler.
//
// Subclasses (Timer, FileDescriptorSource, ...) say what wakes them through
// the protected calls and do their work in perform(). Create them with
// std::make_shared: the run loop refers to them through shared_from_this().
class PF_EXPORT RunLoopSource : public std::enable_shared_from_this<RunLoopSource>
{
public:
    // What made a source ready, as handed to perform().
    enum Event : unsigned {
        Due = 1u << 0,
        Signalled = 1u << 1,
        Readable = 1u << 2,
        Writable = 1u << 3,
    };

    virtual ~RunLoopSource();
    RunLoopSource(const RunLoopSource &) = delete;
    RunLoopSource &operator=(const RunLoopSource &) = delete;

    // Removes the source from its run loop for good and releases its handler.
    void invalidate();
    bool isValid() const;

    // The run loop the source is scheduled on, or null when it is on none.
    std::shared_ptr<RunLoop> runLoop() const;

    // Microseconds of the monotonic clock that due times are measured in.
    static std::int64_t monotonicNow();
    static constexpr std::int64_t kNotDue = -1;

protected:
    // Sources that count for RunLoop::runMode's returnAfterSourceHandled;
    // timers pass false, as they do not end such a run.
    explicit RunLoopSource(bool countsAsHandledSource = true);

    // Thread-safe; each wakes the run loop so the change takes effect at once.
    void setDueTime(std::int64_t monotonicMicroseconds);
    std::int64_t dueTime() const;
    void signal();
    void watchDescriptor(int fd, unsigned events);

    // Runs on the run loop's thread while the loop is in one of the source's
    // modes. The due time is cleared before the call; a source that wants to
    // be due again sets a new one.
    virtual void perform(unsigned events) = 0;
    // Called once by invalidate(), after the source has left its run loop.
    virtual void didInvalidate() { }

private:
    friend class RunLoop;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
