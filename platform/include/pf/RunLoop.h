#pragma once

#include "pf/PlatformExport.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GMainContext;

namespace pf {

class RunLoopSource;

// A run-loop mode is a name; sources scheduled for other modes wait while
// the loop runs in this one.
using RunLoopMode = std::string;

inline constexpr const char *kRunLoopDefaultMode = "kCFRunLoopDefaultMode";
// Not a mode one runs in, but the set of modes made of the default mode and
// every mode added with addCommonMode(). A source scheduled here is active in
// all of them, including common modes added later.
inline constexpr const char *kRunLoopCommonModes = "kCFRunLoopCommonModes";
// The mode a user-interface loop runs while a control is being tracked; it is
// one of the main run loop's common modes.
inline constexpr const char *kRunLoopEventTrackingMode = "EventTrackingRunLoopMode";

// Why RunLoop::runMode returned.
enum class RunLoopResult {
    Finished = 1, // no source is scheduled in the mode
    Stopped = 2, // stop() was called
    TimedOut = 3, // the time limit passed
    HandledSource = 4, // a source was handled and the caller asked to return then
};

// One run loop per thread, over a GLib main context. The main thread's loop
// uses the default context, which Qt's event loop iterates as well, so timers,
// descriptor sources and main-queue work run under Qt too; anyone iterating
// that context without going through RunLoop runs it in the default mode.
// Other threads get a context of their own (or the thread-default context
// they already pushed), made thread-default while the loop runs.
//
// Sources may be added and removed, and perform() and stop() called, from any
// thread; the loop wakes up to take the change. The run calls belong to the
// loop's own thread.
class PF_EXPORT RunLoop : public std::enable_shared_from_this<RunLoop>
{
public:
    static std::shared_ptr<RunLoop> current();
    static std::shared_ptr<RunLoop> main();
    // The loop of a thread about to be started, made by the starting thread
    // so that it can take sources and work at once instead of waiting for
    // the new thread to run. The new thread calls makeCurrent() first.
    static std::shared_ptr<RunLoop> createForNewThread();
    // Makes this loop from createForNewThread() the calling thread's own,
    // as current() returns it; a thread that has one already keeps it.
    void makeCurrent();

    ~RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // Runs in the default mode until stopped or until no source is left.
    RunLoopResult run();
    // Runs in `mode` until stopped, until the timeout (seconds; infinity for
    // none) has passed, or, with returnAfterSourceHandled, until a pass of the
    // loop has handled a source other than a timer. A zero timeout makes one
    // pass that does not wait. Runs may nest; each has its own mode.
    RunLoopResult runMode(const RunLoopMode &mode, double timeoutSeconds,
                          bool returnAfterSourceHandled = false);
    // Ends the innermost run; when none is going, the next run returns at once.
    void stop();
    void wakeUp();

    // The mode of the innermost run, or the default mode when the context is
    // iterated without a run of ours.
    RunLoopMode currentMode() const;
    void addCommonMode(const RunLoopMode &mode);
    std::vector<RunLoopMode> commonModes() const;

    // Schedules the source in one more mode (or in kRunLoopCommonModes). A
    // source lives on one run loop at a time; adding it to a second is ignored.
    void addSource(const std::shared_ptr<RunLoopSource> &source, const RunLoopMode &mode);
    // Takes the source out of one mode; out of all of them, it leaves the loop
    // but stays valid and may be added again.
    void removeSource(const std::shared_ptr<RunLoopSource> &source, const RunLoopMode &mode);
    bool containsSource(const std::shared_ptr<RunLoopSource> &source,
                        const RunLoopMode &mode) const;

    // Runs `work` once on this loop's thread, the next time the loop runs in
    // one of `modes`. Calls are run in the order they were made. Never waits.
    void perform(std::function<void()> work,
                 const std::vector<RunLoopMode> &modes = commonModesOnly());
    // {kRunLoopCommonModes}, made once.
    static const std::vector<RunLoopMode> &commonModesOnly();

    // The wake-up of perform() calls handed to their caller: their work is
    // queued at once, in order, and the loops are woken when this is
    // destroyed or wake() is called. A caller that queues under a lock of its
    // own declares one before taking the lock, so that the other thread is
    // woken after the lock is let go instead of waking only to wait for it.
    class PF_EXPORT PendingWakeUp
    {
    public:
        PendingWakeUp() = default;
        ~PendingWakeUp() { wake(); }
        PendingWakeUp(const PendingWakeUp &) = delete;
        PendingWakeUp &operator=(const PendingWakeUp &) = delete;
        void wake();

    private:
        friend class RunLoop;
        std::vector<std::shared_ptr<RunLoopSource>> m_queues;
    };
    void perform(std::function<void()> work, const std::vector<RunLoopMode> &modes,
                 PendingWakeUp &wakeUp);

    bool isMain() const;
    _GMainContext *context() const;

private:
    friend class RunLoopSource;
    struct Impl;
    RunLoop(_GMainContext *context, bool isMain);
    // The queue of perform() for `modes`, made and scheduled on first use.
    std::shared_ptr<RunLoopSource> performQueue(const std::vector<RunLoopMode> &modes);
    std::unique_ptr<Impl> m_impl;
};

} // namespace pf
