#pragma once

#include "pf/PlatformExport.h"

#include "pf/RunLoopSource.h"

#include <functional>
#include <memory>
#include <mutex>

namespace pf {

// Watches a file descriptor and calls back on the thread of the run loop it
// is added to, in the modes it is added for, while the descriptor is ready
// (level-triggered: a callback that leaves data unread is called again).
// Hang-up and error conditions are reported as Readable, so that the read
// that follows sees them. With closeOnInvalidate the source owns the
// descriptor and closes it when it is invalidated.
class PF_EXPORT FileDescriptorSource : public RunLoopSource
{
public:
    using Callback = std::function<void(FileDescriptorSource &source, unsigned events)>;

    // `events` is a mask of RunLoopSource::Readable and RunLoopSource::Writable.
    static std::shared_ptr<FileDescriptorSource> create(int fd, unsigned events, Callback callback,
                                                        bool closeOnInvalidate = false);

    int descriptor() const { return m_fd; }
    unsigned events() const;
    void setEvents(unsigned events);

    // Use create().
    FileDescriptorSource(int fd, unsigned events, Callback callback, bool closeOnInvalidate);

protected:
    void perform(unsigned events) override;
    void didInvalidate() override;

private:
    const int m_fd;
    const bool m_closeOnInvalidate;
    mutable std::mutex m_mutex;
    unsigned m_events;
    std::shared_ptr<Callback> m_callback;
};

} // namespace pf
