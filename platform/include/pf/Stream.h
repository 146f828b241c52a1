#pragma once

#include "pf/Error.h"
#include "pf/PlatformExport.h"

#include <mutex>

namespace pf {

enum class StreamStatus {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7,
};

// The common part of input and output streams: a status and, once the
// stream failed, its error. Streams here are synchronous (memory and files);
// reads and writes never wait on a run loop. Thread-safe: one thread may
// write while another asks for the status or what has been written.
class PF_EXPORT Stream
{
public:
    virtual ~Stream();
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Opens the stream; a failure puts it into the error state.
    virtual void open() = 0;
    virtual void close() = 0;

    StreamStatus streamStatus() const;
    OptError streamError() const;

protected:
    Stream() = default;
    // Call with m_mutex held.
    void setStatusLocked(StreamStatus status) { m_status = status; }
    void failLocked(Error error);

    mutable std::recursive_mutex m_mutex;

private:
    StreamStatus m_status = StreamStatus::NotOpen;
    OptError m_error;
};

} // namespace pf
