#pragma once

#include "pf/Error.h"
#include "pf/InputStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace pf {

// Reads a request's body stream on a pool thread into a bounded ring
// buffer, so that a slow or blocking stream (a throttled form, a pipe, a
// stream of the caller's own) never holds up the connection thread and the
// other transfers on it. Reading starts at once, so a small body is usually
// whole in the buffer before the server asks for it.
//
// The connection thread takes bytes with take(). When none are ready yet,
// take() says so and `dataReady` is called once, on the reading thread, as
// soon as some are (or the stream ended or failed): the connection then
// resumes its paused upload. stop() ends the reading; the stream is closed
// on the thread that last read it, never under a read in progress.
//
// Thread-safe: one thread takes, one pool thread at a time reads.
class BodyStreamPump : public std::enable_shared_from_this<BodyStreamPump>
{
public:
    using DataReady = std::function<void()>;
    enum class State { Bytes, Wait, End, Failed };

    // Bytes buffered ahead of the connection, at most; a body of a known,
    // smaller length gets a buffer of its size.
    static constexpr std::size_t kMaximumCapacity = 256 * 1024;

    static std::shared_ptr<BodyStreamPump> start(std::shared_ptr<InputStream> stream,
                                                 DataReady dataReady);
    ~BodyStreamPump();
    BodyStreamPump(const BodyStreamPump &) = delete;
    BodyStreamPump &operator=(const BodyStreamPump &) = delete;

    // Copies up to `length` bytes into `buffer` and sets `copied`. Bytes:
    // some were copied. Wait: none yet, `dataReady` follows. End: the
    // stream is done. Failed: it failed, error() tells why.
    State take(std::uint8_t *buffer, std::size_t length, std::size_t &copied);
    OptError error() const;
    void stop();

private:
    BodyStreamPump(std::shared_ptr<InputStream> stream, DataReady dataReady);
    // Schedules a read on the pool unless one runs or nothing is to do.
    // Call with m_mutex held; returns whether the caller must dispatch.
    bool claimReadLocked();
    void dispatchRead();
    void readOnce();

    const std::shared_ptr<InputStream> m_stream;
    const DataReady m_dataReady;
    const std::size_t m_capacity;
    // Left uninitialised: only bytes the stream wrote are ever read.
    const std::unique_ptr<std::uint8_t[]> m_ring;

    mutable std::mutex m_mutex;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
    bool m_reading = false;
    bool m_ended = false;
    bool m_waiting = false;
    bool m_stopped = false;
    bool m_closed = false;
    OptError m_error;
};

} // namespace pf
