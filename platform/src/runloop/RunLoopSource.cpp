#include "pf/RunLoopSource.h"

#include "RunLoopInternals.h"

namespace pf {

namespace {

// Wakes the context the source is scheduled on, if any, so that a change made
// from another thread takes effect without waiting for the poll to time out.
// (A template so that it need not name the private implementation type.)
template<typename SourceImpl>
void wakeContextOf(SourceImpl &s, std::unique_lock<std::mutex> &lock)
{
    // A source in its own perform() that nested runs leave out is looked at
    // again before its loop next polls; a repeating timer would otherwise
    // pay for a context reference and an owner check on every fire.
    if (s.inCall && !s.recursive) {
        lock.unlock();
        return;
    }
    GMainContext *context = s.loop ? g_main_context_ref(s.loop->context) : nullptr;
    lock.unlock();
    if (context) {
        wakeContextIfForeign(context);
        g_main_context_unref(context);
    }
}

} // namespace

RunLoopSource::RunLoopSource(bool countsAsHandledSource)
    : m_impl(std::make_unique<Impl>(countsAsHandledSource))
{ }

RunLoopSource::~RunLoopSource() = default;

void RunLoopSource::invalidate()
{
    // The run loop may hold the last reference; keep the object alive until
    // this call is done with it.
    const auto self = weak_from_this().lock();
    GSource *gsource = nullptr;
    {
        std::unique_lock lock(m_impl->mutex);
        if (!m_impl->valid)
            return;
        m_impl->valid = false;
        m_impl->signalled = false;
        m_impl->due = kNotDue;
        GMainContext *context = m_impl->loop ? g_main_context_ref(m_impl->loop->context) : nullptr;
        gsource = RunLoop::Impl::detachLocked(*this);
        lock.unlock();
        RunLoop::Impl::releaseGSource(gsource);
        // A loop that runs until it has no sources must get to see this.
        if (context) {
            wakeContextIfForeign(context);
            g_main_context_unref(context);
        }
    }
    didInvalidate();
}

bool RunLoopSource::isValid() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->valid;
}

std::shared_ptr<RunLoop> RunLoopSource::runLoop() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->loopRef.lock();
}

std::int64_t RunLoopSource::monotonicNow()
{
    return g_get_monotonic_time();
}

void RunLoopSource::setDueTime(std::int64_t monotonicMicroseconds)
{
    std::unique_lock lock(m_impl->mutex);
    m_impl->due = monotonicMicroseconds;
    wakeContextOf(*m_impl, lock);
}

std::int64_t RunLoopSource::dueTime() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->due;
}

void RunLoopSource::signal()
{
    std::unique_lock lock(m_impl->mutex);
    // Already signalled: the loop has been woken for it and not yet run it.
    if (!m_impl->valid || std::exchange(m_impl->signalled, true))
        return;
    wakeContextOf(*m_impl, lock);
}

void RunLoopSource::watchDescriptor(int fd, unsigned events)
{
    std::unique_lock lock(m_impl->mutex);
    if (m_impl->fdTag && fd != m_impl->fd && m_impl->gsource) {
        g_source_remove_unix_fd(m_impl->gsource, m_impl->fdTag);
        m_impl->fdTag = nullptr;
    }
    m_impl->fd = fd;
    m_impl->fdEvents = events & (Readable | Writable);
    wakeContextOf(*m_impl, lock);
}

} // namespace pf
