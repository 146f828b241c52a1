/*
 * Passes readiness of a file descriptor on to a callback, held by shared pointer so that a call
 * already running keeps it alive through invalidation.
 */
#include "pf/FileDescriptorSource.h"

#include <unistd.h>

namespace pf {

std::shared_ptr<FileDescriptorSource>
FileDescriptorSource::create(int fd, unsigned events, Callback callback, bool closeOnInvalidate)
{
    return std::make_shared<FileDescriptorSource>(fd, events, std::move(callback),
                                                  closeOnInvalidate);
}

FileDescriptorSource::FileDescriptorSource(int fd, unsigned events, Callback callback,
                                           bool closeOnInvalidate)
    : m_fd(fd)
    , m_closeOnInvalidate(closeOnInvalidate)
    , m_events(events & (Readable | Writable))
    , m_callback(std::make_shared<Callback>(std::move(callback)))
{
    watchDescriptor(m_fd, m_events);
}

unsigned FileDescriptorSource::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

void FileDescriptorSource::setEvents(unsigned events)
{
    // Held across both steps, so that with concurrent callers the last mask stored is also the
    // last handed to watchDescriptor().
    std::lock_guard lock(m_mutex);
    m_events = events & (Readable | Writable);
    watchDescriptor(m_fd, m_events);
}

void FileDescriptorSource::perform(unsigned events)
{
    events &= Readable | Writable;
    std::shared_ptr<Callback> cb;
    {
        // Only the copy needs the lock; the callback runs without it and so can call setEvents()
        // or events() itself.
        std::lock_guard lock(m_mutex);
        cb = m_callback;
    }
    if (events && cb && *cb)
        (*cb)(*this, events);
}

void FileDescriptorSource::didInvalidate()
{
    // Outlives the lock below, so destructors of captured objects run outside it, after the close.
    std::shared_ptr<Callback> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_callback);
    }
    // The source has left its loop, so nothing polls the descriptor any more.
    if (m_closeOnInvalidate && m_fd >= 0)
        ::close(m_fd);
}

} // namespace pf
