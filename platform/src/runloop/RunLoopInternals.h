#pragma once

// State shared by RunLoop and RunLoopSource. Lock order: a source's mutex
// before its loop's mutex; GLib is called with at most a source's mutex held,
// and GLib calls our source functions with its own context lock released.

#include "pf/RunLoop.h"
#include "pf/RunLoopSource.h"

#include <glib.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace pf {

// Wakes a context's poll so that a change made from another thread is seen.
// The thread that owns the context (it is iterating it) re-reads every
// source's state before it polls again, so waking it would only cost two
// system calls per change.
inline void wakeContextIfForeign(GMainContext *context)
{
    if (!g_main_context_is_owner(context))
        g_main_context_wakeup(context);
}

struct RunLoopSource::Impl
{
    explicit Impl(bool counts) : countsAsHandledSource(counts) { }

    // Whether the source takes part while its loop runs in `mode`.
    bool activeIn(const RunLoopMode &mode, bool modeIsCommon) const
    {
        return modes.count(mode) > 0 || (modeIsCommon && modes.count(kRunLoopCommonModes) > 0);
    }
    // Forgets whether the source takes part in its loop's mode, after its
    // own modes changed; needs the mutex held.
    void modesChanged() { activeForGeneration = 0; }

    const bool countsAsHandledSource;
    // Set before the source is first scheduled: a source that a nested run
    // may dispatch while it is dispatching, and one that keeps a loop from
    // being empty only while it is signalled.
    bool recursive = false;
    bool presentWhenIdle = true;
    // A queue of perform(): run right after any other source of its loop.
    bool isPerformQueue = false;
    mutable std::mutex mutex;
    bool valid = true;
    // Set while the source is scheduled; the GSource holds the source alive.
    RunLoop::Impl *loop = nullptr;
    std::weak_ptr<RunLoop> loopRef;
    GSource *gsource = nullptr;
    // Looked up by the mode constants' plain text as well, without a copy.
    std::set<RunLoopMode, std::less<>> modes;
    // activeIn() for the loop's mode as of the loop's modeGeneration named
    // here (0: not worked out yet).
    std::uint64_t activeForGeneration = 0;
    bool activeInLoopMode = false;
    std::int64_t due = RunLoopSource::kNotDue;
    bool signalled = false;
    // Set while perform() runs. A source that is not recursive sits out
    // nested runs meanwhile: it is neither dispatched nor polled.
    bool inCall = false;
    int fd = -1;
    unsigned fdEvents = 0;
    // The descriptor is polled only while the loop is in one of the source's
    // modes, so that a ready descriptor cannot spin a loop that ignores it.
    gpointer fdTag = nullptr;
    GIOCondition fdCondition = GIOCondition(0);
};

struct RunLoop::Impl
{
    Impl(GMainContext *ctx, bool main) : context(ctx), isMain(main) { }

    // The mode the loop is in now and whether it is one of the common modes.
    std::pair<RunLoopMode, bool> modeInfo() const;
    // The mode the loop is in now; needs the mutex.
    const RunLoopMode &currentModeLocked() const;
    // After a change of the mode stack or the common modes; needs the mutex.
    void modesMovedLocked();
    // Whether the source takes part in the mode the loop is in, and whether
    // it may be dispatched now; both need the source's mutex held.
    bool activeInCurrentMode(RunLoopSource::Impl &s) const;
    bool dispatchable(RunLoopSource::Impl &s) const;
    // Adds the loop's live sources to `scheduled`; needs the mutex held.
    void scheduledLocked(std::vector<std::shared_ptr<RunLoopSource>> &scheduled) const;
    bool isEmpty(const RunLoopMode &mode) const;
    // isEmpty() for the mode the loop is in, asked after every pass.
    bool isEmptyInCurrentMode() const;

    // Takes the source off its loop; needs the source's mutex held. Returns
    // the GSource, to be destroyed and released once that mutex is let go.
    static GSource *detachLocked(RunLoopSource &source);
    static void releaseGSource(GSource *gsource);
    // Takes back a signal not handled yet, for a source that has found
    // nothing left to do; thread-safe, like signalling.
    static void clearSignal(RunLoopSource &source);

    static gboolean prepare(GSource *gsource, gint *timeout);
    static gboolean check(GSource *gsource);
    static gboolean dispatch(GSource *gsource, GSourceFunc, gpointer);
    static void finalize(GSource *gsource);
    static void updatePoll(RunLoopSource::Impl &s, GSource *gsource, bool active);
    static GSourceFuncs s_sourceFuncs;

    // Wakes the poll at `deadline` (monotonic microseconds) and returns the
    // time it was set for before (-1: none), for restoreAlarm() when the
    // run ends; only on the loop's own thread.
    std::int64_t armAlarm(std::int64_t deadline);
    void restoreAlarm(std::int64_t previous);
    struct Alarm;
    static gboolean alarmPrepare(GSource *gsource, gint *timeout);
    static gboolean alarmCheck(GSource *gsource);
    static gboolean alarmDispatch(GSource *gsource, GSourceFunc, gpointer);
    static GSourceFuncs s_alarmFuncs;

    GMainContext *const context;
    const bool isMain;
    mutable std::mutex mutex;
    // The modes of the runs under way, innermost last: each names the mode
    // its runMode() call was given, which outlives the entry.
    std::vector<const RunLoopMode *> modeStack;
    std::set<RunLoopMode, std::less<>> commonModes {kRunLoopDefaultMode};
    // Whether the mode the loop is in is one of commonModes.
    bool currentModeIsCommon = true;
    // Goes up, under the mutex, whenever the mode stack or the common modes
    // change. Every pass asks each source whether it takes part in the
    // current mode, three times; naming the mode costs a copy of its name
    // and a set look-up, so a source keeps the answer until this moves.
    std::atomic<std::uint64_t> modeGeneration {1};
    std::set<RunLoopSource *> sources;
    // The queues of perform(), one per set of modes, made on first use.
    std::map<std::vector<RunLoopMode>, std::shared_ptr<RunLoopSource>> performQueues;
    // The first of them again, for the loop's thread to look at without the
    // mutex: written once each, before the count that publishes them, and
    // kept (in performQueues) as long as the loop.
    static constexpr std::size_t kQuickPerformQueues = 4;
    std::array<RunLoopSource *, kQuickPerformQueues> quickPerformQueues {};
    std::atomic<std::size_t> quickPerformQueueCount {0};
    // Runs the perform queues that were signalled while another source of
    // this loop was dispatched, on the loop's thread.
    void runSignalledPerformQueues();
    // One alarm for every bounded run, nested ones included: a run sets it
    // to its own deadline and puts back the one of the run it is nested in.
    // It keeps its deadline itself, read as the loop prepares its poll, so
    // setting it costs no call into GLib (whose ready times wake the loop).
    Alarm *alarm = nullptr;
    std::atomic<bool> stopRequested {false};
    std::atomic<std::uint64_t> handledCount {0};
};

} // namespace pf
