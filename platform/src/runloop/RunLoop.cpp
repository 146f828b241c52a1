#include "pf/RunLoop.h"

#include "MainThread.h"
#include "RunLoopInternals.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <pthread.h>
#include <utility>

namespace pf {

std::atomic<unsigned> &detail::forkGeneration()
{
    static std::atomic<unsigned> generation {0};
    static const bool counted = [] {
        pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1); });
        return true;
    }();
    (void)counted;
    return generation;
}

namespace {

thread_local std::shared_ptr<RunLoop> t_currentLoop;

struct Glue
{
    GSource base;
    std::shared_ptr<RunLoopSource> *owner;
    RunLoop *loop;
};

Glue *glueOf(GSource *gsource)
{
    return reinterpret_cast<Glue *>(gsource);
}

GIOCondition conditionFor(unsigned events)
{
    unsigned condition = 0;
    if (events & RunLoopSource::Readable)
        condition |= G_IO_IN | G_IO_PRI | G_IO_HUP | G_IO_ERR;
    if (events & RunLoopSource::Writable)
        condition |= G_IO_OUT | G_IO_HUP | G_IO_ERR;
    return GIOCondition(condition);
}

// Hang-up and error go to whichever of read and write is watched, read first,
// so that the callback's next call on the descriptor reports them.
unsigned eventsFor(GIOCondition ready, unsigned watched)
{
    unsigned events = 0;
    if (ready & (G_IO_IN | G_IO_PRI))
        events |= RunLoopSource::Readable;
    if (ready & G_IO_OUT)
        events |= RunLoopSource::Writable;
    if (ready & (G_IO_HUP | G_IO_ERR | G_IO_NVAL))
        events |= (watched & RunLoopSource::Readable) ? RunLoopSource::Readable
                                                      : RunLoopSource::Writable;
    return events & watched;
}

// The functions handed to perform() for one set of modes, run in order. One
// source for all of them: a call costs no source of its own, and wakes the
// loop only when the queue was not signalled already. A function that runs
// the loop again (nested) lets that run go on with the ones after it.
class PerformQueue final : public RunLoopSource
{
public:
    // Takes back the queue's signal; the run loop, which may, supplies it.
    using ClearSignal = void (*)(RunLoopSource &source);
    explicit PerformQueue(ClearSignal clearSignal) : m_clearSignal(clearSignal) { }

    void push(std::function<void()> work)
    {
        pushQuietly(std::move(work));
        signal();
    }
    // Queues without waking the loop; wake() does that after.
    void pushQuietly(std::function<void()> work)
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    void wake() { signal(); }

protected:
    void perform(unsigned) override
    {
        for (;;) {
            std::function<void()> work;
            bool more = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_work.empty()) {
                    // Work queued by the work just run has run here too: the
                    // signal it left would cost the loop a turn for nothing.
                    // Under the lock, so a push that follows signals anew.
                    m_clearSignal(*this);
                    return;
                }
                work = std::move(m_work.front());
                m_work.pop_front();
                more = !m_work.empty();
            }
            if (more)
                signal();
            work();
        }
    }

private:
    const ClearSignal m_clearSignal;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

} // namespace

GSourceFuncs RunLoop::Impl::s_sourceFuncs = {&RunLoop::Impl::prepare,
                                             &RunLoop::Impl::check,
                                             &RunLoop::Impl::dispatch,
                                             &RunLoop::Impl::finalize,
                                             nullptr,
                                             nullptr};

struct RunLoop::Impl::Alarm
{
    GSource base;
    std::int64_t deadline;
};

GSourceFuncs RunLoop::Impl::s_alarmFuncs = {&RunLoop::Impl::alarmPrepare,
                                            &RunLoop::Impl::alarmCheck,
                                            &RunLoop::Impl::alarmDispatch,
                                            nullptr,
                                            nullptr,
                                            nullptr};

gboolean RunLoop::Impl::alarmPrepare(GSource *gsource, gint *timeout)
{
    const std::int64_t deadline = reinterpret_cast<Alarm *>(gsource)->deadline;
    *timeout = -1;
    if (deadline < 0)
        return FALSE;
    const std::int64_t now = g_source_get_time(gsource);
    if (now >= deadline)
        return TRUE;
    const std::int64_t ms = (deadline - now + 999) / 1000;
    *timeout = gint(std::min<std::int64_t>(ms, G_MAXINT));
    return FALSE;
}

gboolean RunLoop::Impl::alarmCheck(GSource *gsource)
{
    const std::int64_t deadline = reinterpret_cast<Alarm *>(gsource)->deadline;
    return deadline >= 0 && g_source_get_time(gsource) >= deadline;
}

gboolean RunLoop::Impl::alarmDispatch(GSource *gsource, GSourceFunc, gpointer)
{
    // It only wakes the poll; the run decides what follows.
    reinterpret_cast<Alarm *>(gsource)->deadline = -1;
    return G_SOURCE_CONTINUE;
}

std::int64_t RunLoop::Impl::armAlarm(std::int64_t deadline)
{
    if (!alarm) {
        GSource *gsource = g_source_new(&s_alarmFuncs, sizeof(Alarm));
        g_source_set_static_name(gsource, "pf::RunLoop deadline");
        alarm = reinterpret_cast<Alarm *>(gsource);
        alarm->deadline = -1;
        g_source_attach(gsource, context);
    }
    return std::exchange(alarm->deadline, deadline);
}

void RunLoop::Impl::restoreAlarm(std::int64_t previous)
{
    alarm->deadline = previous;
}

std::pair<RunLoopMode, bool> RunLoop::Impl::modeInfo() const
{
    std::lock_guard lock(mutex);
    return {currentModeLocked(), currentModeIsCommon};
}

const RunLoopMode &RunLoop::Impl::currentModeLocked() const
{
    static const RunLoopMode *const defaultMode = new RunLoopMode(kRunLoopDefaultMode);
    return modeStack.empty() ? *defaultMode : *modeStack.back();
}

void RunLoop::Impl::modesMovedLocked()
{
    currentModeIsCommon = commonModes.count(currentModeLocked()) > 0;
    ++modeGeneration;
}

bool RunLoop::Impl::activeInCurrentMode(RunLoopSource::Impl &s) const
{
    // Read before the mode: a change after this read moves it again, so a
    // stale answer is never kept under a current number.
    const std::uint64_t generation = modeGeneration.load(std::memory_order_acquire);
    if (s.activeForGeneration != generation) {
        // The source's mutex is held; the loop's comes after it.
        std::lock_guard lock(mutex);
        s.activeInLoopMode = s.activeIn(currentModeLocked(), currentModeIsCommon);
        s.activeForGeneration = generation;
    }
    return s.activeInLoopMode;
}

bool RunLoop::Impl::dispatchable(RunLoopSource::Impl &s) const
{
    return s.valid && (s.recursive || !s.inCall) && activeInCurrentMode(s);
}

void RunLoop::Impl::scheduledLocked(std::vector<std::shared_ptr<RunLoopSource>> &scheduled) const
{
    scheduled.reserve(scheduled.size() + sources.size());
    for (RunLoopSource *source : sources) {
        if (auto strong = source->weak_from_this().lock())
            scheduled.push_back(std::move(strong));
    }
}

bool RunLoop::Impl::isEmpty(const RunLoopMode &mode) const
{
    std::vector<std::shared_ptr<RunLoopSource>> scheduled;
    bool common = false;
    {
        std::lock_guard lock(mutex);
        common = commonModes.count(mode) > 0;
        // Main-queue work can arrive at any time, so the main loop is never
        // without a source in its common modes.
        if (isMain && common)
            return false;
        scheduledLocked(scheduled);
    }
    return std::none_of(scheduled.begin(), scheduled.end(), [&](const auto &source) {
        const auto &s = *source->m_impl;
        std::lock_guard lock(s.mutex);
        return s.valid && s.activeIn(mode, common) && (s.presentWhenIdle || s.signalled);
    });
}

bool RunLoop::Impl::isEmptyInCurrentMode() const
{
    // Asked after every pass of a run, on the run's thread: the list keeps
    // its room from pass to pass.
    thread_local std::vector<std::shared_ptr<RunLoopSource>> scheduled;
    {
        std::lock_guard lock(mutex);
        if (isMain && currentModeIsCommon)
            return false;
        scheduledLocked(scheduled);
    }
    const bool empty = std::none_of(scheduled.begin(), scheduled.end(), [&](const auto &source) {
        auto &s = *source->m_impl;
        std::lock_guard lock(s.mutex);
        return s.valid && activeInCurrentMode(s) && (s.presentWhenIdle || s.signalled);
    });
    scheduled.clear();
    return empty;
}

GSource *RunLoop::Impl::detachLocked(RunLoopSource &source)
{
    auto &s = *source.m_impl;
    if (!s.gsource)
        return nullptr;
    {
        std::lock_guard lock(s.loop->mutex);
        s.loop->sources.erase(&source);
    }
    s.loop = nullptr;
    s.loopRef.reset();
    s.modes.clear();
    s.modesChanged();
    s.fdTag = nullptr; // goes with the GSource
    return std::exchange(s.gsource, nullptr);
}

void RunLoop::Impl::clearSignal(RunLoopSource &source)
{
    std::lock_guard lock(source.m_impl->mutex);
    source.m_impl->signalled = false;
}

void RunLoop::Impl::releaseGSource(GSource *gsource)
{
    if (!gsource)
        return;
    g_source_destroy(gsource);
    g_source_unref(gsource);
}

void RunLoop::Impl::updatePoll(RunLoopSource::Impl &s, GSource *gsource, bool active)
{
    if (s.fd < 0)
        return;
    const GIOCondition wanted = active ? conditionFor(s.fdEvents) : GIOCondition(0);
    if (wanted == 0) {
        if (s.fdTag)
            g_source_remove_unix_fd(gsource, std::exchange(s.fdTag, nullptr));
    } else if (!s.fdTag) {
        s.fdTag = g_source_add_unix_fd(gsource, s.fd, wanted);
    } else if (s.fdCondition != wanted) {
        g_source_modify_unix_fd(gsource, s.fdTag, wanted);
    }
    s.fdCondition = wanted;
}

gboolean RunLoop::Impl::prepare(GSource *gsource, gint *timeout)
{
    Glue *glue = glueOf(gsource);
    auto &s = *(*glue->owner)->m_impl;
    std::lock_guard lock(s.mutex);
    *timeout = -1;
    if (s.gsource != gsource)
        return FALSE;
    const bool active = glue->loop->m_impl->dispatchable(s);
    updatePoll(s, gsource, active);
    if (!active)
        return FALSE;
    if (s.signalled)
        return TRUE;
    if (s.due != RunLoopSource::kNotDue) {
        const std::int64_t now = g_get_monotonic_time();
        if (s.due <= now)
            return TRUE;
        // Capped so that a far-off due time cannot overflow; the loop simply
        // prepares again when the cap runs out.
        const std::int64_t ms = (s.due - now + 999) / 1000;
        *timeout = gint(std::min<std::int64_t>(ms, 3600 * 1000));
    }
    return FALSE;
}

gboolean RunLoop::Impl::check(GSource *gsource)
{
    Glue *glue = glueOf(gsource);
    auto &s = *(*glue->owner)->m_impl;
    std::lock_guard lock(s.mutex);
    if (s.gsource != gsource || !glue->loop->m_impl->dispatchable(s))
        return FALSE;
    if (s.signalled || (s.due != RunLoopSource::kNotDue && s.due <= g_get_monotonic_time()))
        return TRUE;
    return s.fdTag && eventsFor(g_source_query_unix_fd(gsource, s.fdTag), s.fdEvents) != 0;
}

gboolean RunLoop::Impl::dispatch(GSource *gsource, GSourceFunc, gpointer)
{
    Glue *glue = glueOf(gsource);
    // A reference of our own: the handler may invalidate the source.
    const std::shared_ptr<RunLoopSource> source = *glue->owner;
    auto &s = *source->m_impl;
    unsigned events = 0;
    {
        std::lock_guard lock(s.mutex);
        if (s.gsource != gsource || !glue->loop->m_impl->dispatchable(s))
            return G_SOURCE_CONTINUE;
        // Worked out afresh: a nested run may already have handled what
        // made the source ready when this pass looked.
        if (std::exchange(s.signalled, false))
            events |= RunLoopSource::Signalled;
        if (s.due != RunLoopSource::kNotDue && s.due <= g_get_monotonic_time()) {
            s.due = RunLoopSource::kNotDue;
            events |= RunLoopSource::Due;
        }
        if (s.fdTag)
            events |= eventsFor(g_source_query_unix_fd(gsource, s.fdTag), s.fdEvents);
        s.inCall = events != 0;
    }
    if (events == 0)
        return G_SOURCE_CONTINUE;
    Impl &loop = *glue->loop->m_impl;
    if (s.countsAsHandledSource)
        ++loop.handledCount;
    source->perform(events);
    {
        std::lock_guard lock(s.mutex);
        s.inCall = false;
    }
    // What the source set going through perform() runs now rather than
    // after another turn of the loop (a poll and a look at every source):
    // a transfer's end that starts the next one sends it in this turn.
    if (!s.isPerformQueue)
        loop.runSignalledPerformQueues();
    return G_SOURCE_CONTINUE;
}

void RunLoop::Impl::runSignalledPerformQueues()
{
    const std::size_t count = quickPerformQueueCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        RunLoopSource *queue = quickPerformQueues[i];
        auto &q = *queue->m_impl;
        {
            std::lock_guard lock(q.mutex);
            if (!q.signalled || q.loop != this || !dispatchable(q))
                continue;
            q.signalled = false;
        }
        if (q.countsAsHandledSource)
            ++handledCount;
        queue->perform(RunLoopSource::Signalled);
    }
}

void RunLoop::Impl::finalize(GSource *gsource)
{
    Glue *glue = glueOf(gsource);
    delete std::exchange(glue->owner, nullptr);
}

RunLoop::RunLoop(GMainContext *context, bool isMain)
    : m_impl(std::make_unique<Impl>(context, isMain))
{
    if (isMain)
        m_impl->commonModes.insert(kRunLoopEventTrackingMode);
}

RunLoop::~RunLoop()
{
    std::vector<std::shared_ptr<RunLoopSource>> scheduled;
    {
        std::lock_guard lock(m_impl->mutex);
        for (RunLoopSource *source : m_impl->sources) {
            if (auto strong = source->weak_from_this().lock())
                scheduled.push_back(std::move(strong));
        }
    }
    for (const auto &source : scheduled) {
        GSource *gsource = nullptr;
        {
            std::lock_guard lock(source->m_impl->mutex);
            if (source->m_impl->loop == m_impl.get())
                gsource = Impl::detachLocked(*source);
        }
        Impl::releaseGSource(gsource);
    }
    if (m_impl->alarm) {
        g_source_destroy(&m_impl->alarm->base);
        g_source_unref(&m_impl->alarm->base);
    }
    g_main_context_unref(m_impl->context);
}

std::shared_ptr<RunLoop> RunLoop::main()
{
    // Never destroyed: sources and queues may use it until the process ends.
    static auto *const s_main = new std::shared_ptr<RunLoop>(
        new RunLoop(g_main_context_ref(g_main_context_default()), true));
    return *s_main;
}

std::shared_ptr<RunLoop> RunLoop::current()
{
    if (detail::isMainThread())
        return main();
    if (!t_currentLoop) {
        // A thread that already made a context its thread-default keeps it, so
        // that GLib-based code on the thread and our sources share one loop.
        GMainContext *context = g_main_context_ref_thread_default();
        if (context == g_main_context_default()) {
            g_main_context_unref(context);
            context = g_main_context_new();
        }
        t_currentLoop.reset(new RunLoop(context, false));
    }
    return t_currentLoop;
}

std::shared_ptr<RunLoop> RunLoop::createForNewThread()
{
    return std::shared_ptr<RunLoop>(new RunLoop(g_main_context_new(), false));
}

void RunLoop::makeCurrent()
{
    if (!t_currentLoop && !detail::isMainThread())
        t_currentLoop = shared_from_this();
}

RunLoopResult RunLoop::run()
{
    return runMode(kRunLoopDefaultMode, HUGE_VAL);
}

RunLoopResult RunLoop::runMode(const RunLoopMode &mode, double timeoutSeconds,
                               bool returnAfterSourceHandled)
{
    Impl &d = *m_impl;
    if (mode == kRunLoopCommonModes || d.isEmpty(mode))
        return RunLoopResult::Finished;

    const bool bounded = std::isfinite(timeoutSeconds) && timeoutSeconds < 1e9;
    const std::int64_t deadline = bounded
        ? g_get_monotonic_time() + std::int64_t(std::max(timeoutSeconds, 0.0) * 1e6)
        : INT64_MAX;
    const bool alarmed = bounded && timeoutSeconds > 0;
    const std::int64_t outerAlarm = alarmed ? d.armAlarm(deadline) : -1;
    if (!d.isMain)
        g_main_context_push_thread_default(d.context);
    {
        std::lock_guard lock(d.mutex);
        d.modeStack.push_back(&mode);
        d.modesMovedLocked();
    }

    const std::uint64_t handledAtStart = d.handledCount;
    RunLoopResult result = RunLoopResult::TimedOut;
    for (bool firstPass = true;; firstPass = false) {
        if (d.stopRequested.exchange(false)) {
            result = RunLoopResult::Stopped;
            break;
        }
        if (returnAfterSourceHandled && d.handledCount != handledAtStart) {
            result = RunLoopResult::HandledSource;
            break;
        }
        if (!firstPass && d.isEmptyInCurrentMode()) {
            result = RunLoopResult::Finished;
            break;
        }
        const bool late = g_get_monotonic_time() >= deadline;
        if (late && !firstPass) {
            result = RunLoopResult::TimedOut;
            break;
        }
        g_main_context_iteration(d.context, !late);
    }

    {
        std::lock_guard lock(d.mutex);
        d.modeStack.pop_back();
        d.modesMovedLocked();
    }
    if (!d.isMain)
        g_main_context_pop_thread_default(d.context);
    if (alarmed)
        d.restoreAlarm(outerAlarm);
    return result;
}

void RunLoop::stop()
{
    m_impl->stopRequested = true;
    wakeUp();
}

void RunLoop::wakeUp()
{
    wakeContextIfForeign(m_impl->context);
}

RunLoopMode RunLoop::currentMode() const
{
    return m_impl->modeInfo().first;
}

void RunLoop::addCommonMode(const RunLoopMode &mode)
{
    if (mode == kRunLoopCommonModes)
        return;
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->commonModes.insert(mode);
        m_impl->modesMovedLocked();
    }
    wakeUp();
}

std::vector<RunLoopMode> RunLoop::commonModes() const
{
    std::lock_guard lock(m_impl->mutex);
    return {m_impl->commonModes.begin(), m_impl->commonModes.end()};
}

void RunLoop::addSource(const std::shared_ptr<RunLoopSource> &source, const RunLoopMode &mode)
{
    if (!source)
        return;
    auto &s = *source->m_impl;
    {
        std::lock_guard lock(s.mutex);
        if (!s.valid || (s.loop && s.loop != m_impl.get()))
            return;
        s.modes.insert(mode);
        s.modesChanged();
        if (!s.gsource) {
            GSource *gsource = g_source_new(&Impl::s_sourceFuncs, sizeof(Glue));
            g_source_set_static_name(gsource, "pf::RunLoopSource");
            // GLib keeps a dispatching source out of nested runs by taking
            // its descriptor out of the poll set and putting it back after,
            // and putting one back wakes the loop: one needless turn per
            // dispatch of a socket. The source functions keep a source that
            // is not recursive out of nested runs instead.
            g_source_set_can_recurse(gsource, TRUE);
            Glue *glue = glueOf(gsource);
            glue->owner = new std::shared_ptr<RunLoopSource>(source);
            glue->loop = this;
            s.gsource = gsource;
            s.loop = m_impl.get();
            s.loopRef = weak_from_this();
            {
                std::lock_guard loopLock(m_impl->mutex);
                m_impl->sources.insert(source.get());
            }
            g_source_attach(gsource, m_impl->context);
        }
    }
    wakeUp();
}

void RunLoop::removeSource(const std::shared_ptr<RunLoopSource> &source, const RunLoopMode &mode)
{
    if (!source)
        return;
    auto &s = *source->m_impl;
    GSource *gsource = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if (s.loop != m_impl.get())
            return;
        s.modes.erase(mode);
        s.modesChanged();
        if (s.modes.empty())
            gsource = Impl::detachLocked(*source);
    }
    Impl::releaseGSource(gsource);
    wakeUp();
}

bool RunLoop::containsSource(const std::shared_ptr<RunLoopSource> &source,
                             const RunLoopMode &mode) const
{
    if (!source)
        return false;
    const auto &s = *source->m_impl;
    std::lock_guard lock(s.mutex);
    return s.loop == m_impl.get() && s.modes.count(mode) > 0;
}

const std::vector<RunLoopMode> &RunLoop::commonModesOnly()
{
    static const auto *const modes = new std::vector<RunLoopMode> {kRunLoopCommonModes};
    return *modes;
}

void RunLoop::perform(std::function<void()> work, const std::vector<RunLoopMode> &modes)
{
    std::static_pointer_cast<PerformQueue>(performQueue(modes))->push(std::move(work));
}

void RunLoop::perform(std::function<void()> work, const std::vector<RunLoopMode> &modes,
                      PendingWakeUp &wakeUp)
{
    auto queue = performQueue(modes);
    std::static_pointer_cast<PerformQueue>(queue)->pushQuietly(std::move(work));
    if (std::find(wakeUp.m_queues.begin(), wakeUp.m_queues.end(), queue) == wakeUp.m_queues.end())
        wakeUp.m_queues.push_back(std::move(queue));
}

void RunLoop::PendingWakeUp::wake()
{
    for (const auto &queue : std::exchange(m_queues, {}))
        std::static_pointer_cast<PerformQueue>(queue)->wake();
}

std::shared_ptr<RunLoopSource> RunLoop::performQueue(const std::vector<RunLoopMode> &modes)
{
    std::shared_ptr<PerformQueue> queue;
    bool made = false;
    {
        std::lock_guard lock(m_impl->mutex);
        auto &slot = m_impl->performQueues[modes];
        if (!slot) {
            slot = std::make_shared<PerformQueue>(
                [](RunLoopSource &source) { Impl::clearSignal(source); });
            slot->m_impl->recursive = true;
            slot->m_impl->presentWhenIdle = false;
            slot->m_impl->isPerformQueue = true;
            const std::size_t quick = m_impl->quickPerformQueueCount.load();
            if (quick < Impl::kQuickPerformQueues) {
                m_impl->quickPerformQueues[quick] = slot.get();
                m_impl->quickPerformQueueCount.store(quick + 1, std::memory_order_release);
            }
            made = true;
        }
        queue = std::static_pointer_cast<PerformQueue>(slot);
    }
    if (made) {
        for (const RunLoopMode &mode : modes)
            addSource(queue, mode);
    }
    return queue;
}

bool RunLoop::isMain() const
{
    return m_impl->isMain;
}

_GMainContext *RunLoop::context() const
{
    return m_impl->context;
}

} // namespace pf
