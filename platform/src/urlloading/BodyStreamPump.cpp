/*
 * Moves bytes from an input stream to a consumer through a ring buffer: readOnce() fills it on a
 * dispatch queue and take() empties it. m_mutex guards the positions and flags but is not held
 * while the stream is read or m_dataReady runs. m_reading means a read pass is scheduled or
 * running; whoever sets it dispatches that pass, so two never read at once. m_closed ensures that
 * the stream is closed only once.
 */
#include "BodyStreamPump.h"

#include "pf/DispatchQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pf {

namespace {

// Below this a buffer saves nothing: the connection takes up to this much
// at a time anyway.
constexpr std::size_t kMinimumCapacity = 16 * 1024;

std::size_t capacityFor(const InputStream &stream)
{
    const auto length = stream.length();
    if (!length || *length >= BodyStreamPump::kMaximumCapacity)
        return BodyStreamPump::kMaximumCapacity;
    // A 100-byte body gets 16384 bytes, a 40000-byte body exactly 40000.
    return std::max<std::size_t>(std::size_t(*length), kMinimumCapacity);
}

} // namespace

std::shared_ptr<BodyStreamPump> BodyStreamPump::start(std::shared_ptr<InputStream> stream,
                                                      DataReady dataReady)
{
    std::shared_ptr<BodyStreamPump> pump(
        new BodyStreamPump(std::move(stream), std::move(dataReady)));
    {
        std::lock_guard lock(pump->m_mutex);
        pump->m_reading = true;
    }
    // Not possible in the constructor: shared_from_this() needs the shared_ptr to exist already.
    pump->dispatchRead();
    return pump;
}

BodyStreamPump::BodyStreamPump(std::shared_ptr<InputStream> stream, DataReady dataReady)
    : m_stream(std::move(stream))
    , m_dataReady(std::move(dataReady))
    , m_capacity(capacityFor(*m_stream))
    , m_ring(new std::uint8_t[m_capacity])
{ }

BodyStreamPump::~BodyStreamPump() = default;

bool BodyStreamPump::claimReadLocked()
{
    // The reader is asked for more once half the buffer is free: one pool
    // hand-off per half buffer, not one per piece the connection takes.
    if (m_reading || m_ended || m_stopped || m_capacity - m_size < m_capacity / 2)
        return false;
    m_reading = true;
    return true;
}

void BodyStreamPump::dispatchRead()
{
    // The captured self keeps the pump alive until the pass ends, even if its owner lets go first.
    DispatchQueue::global()->async([self = shared_from_this()] { self->readOnce(); });
}

void BodyStreamPump::readOnce()
{
    if (m_stream->streamStatus() == StreamStatus::NotOpen)
        m_stream->open();
    for (;;) {
        std::size_t tail = 0;
        std::size_t space = 0;
        {
            std::lock_guard lock(m_mutex);
            // A full buffer ends the pass instead of blocking a pool thread; take() dispatches
            // another once enough is free. After stop(), this pass has to close the stream.
            if (m_stopped || m_size == m_capacity) {
                m_reading = false;
                if (!m_stopped || m_closed)
                    return;
                m_closed = true;
                break;
            }
            // The free bytes after the last buffered one, up to the end of
            // the ring; only this thread writes there.
            tail = (m_head + m_size) % m_capacity;
            // With a capacity of 10, head 2 and size 3 give tail 5 and space 5; head 6 and size 7
            // wrap to tail 3 and space 3.
            space = tail >= m_head ? m_capacity - tail : m_head - tail;
            if (m_size == 0) {
                m_head = 0;
                tail = 0;
                space = m_capacity;
            }
        }
        const long n = m_stream->streamStatus() == StreamStatus::Error
            ? -1
            : m_stream->read(m_ring.get() + tail, space);
        bool notify = false;
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            if (n < 0)
                m_error = m_stream->streamError().value_or(Error::posix(EIO, "request body"));
            // take() may have run during the read, but it advances m_head by what it subtracts
            // from m_size, so the tail has not moved and the new bytes join on.
            if (n > 0)
                m_size += std::size_t(n);
            else
                m_ended = true;
            notify = m_waiting && !m_stopped;
            m_waiting = false;
            if (m_ended) {
                m_reading = false;
                done = !m_closed;
                m_closed = true;
            }
        }
        // Called after unlocking, so that the callback can call take(), which locks the same
        // non-recursive mutex.
        if (notify && m_dataReady)
            m_dataReady();
        if (done)
            break;
        if (n <= 0)
            return;
    }
    m_stream->close();
}

BodyStreamPump::State BodyStreamPump::take(std::uint8_t *buffer, std::size_t length,
                                           std::size_t &copied)
{
    copied = 0;
    bool dispatch = false;
    State state = State::Bytes;
    {
        std::lock_guard lock(m_mutex);
        // Runs at most twice: up to the end of the ring, then from its start.
        while (copied < length && m_size > 0) {
            const std::size_t run = std::min({length - copied, m_size, m_capacity - m_head});
            std::memcpy(buffer + copied, m_ring.get() + m_head, run);
            copied += run;
            m_head = (m_head + run) % m_capacity;
            m_size -= run;
        }
        // An error or the end is reported only once the buffer is empty, so bytes read before a
        // failure are still delivered.
        if (copied == 0) {
            if (m_error)
                state = State::Failed;
            else if (m_ended)
                state = State::End;
            else {
                state = State::Wait;
                // Set under the lock that found the buffer empty, so the reader cannot add bytes
                // unnoticed in between.
                m_waiting = true;
            }
        }
        dispatch = claimReadLocked();
    }
    if (dispatch)
        dispatchRead();
    return state;
}

OptError BodyStreamPump::error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void BodyStreamPump::stop()
{
    bool closeNow = false;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_waiting = false;
        // With a pass scheduled or running, closing is left to readOnce(), which sees m_stopped
        // before its next read.
        closeNow = !m_reading && !m_closed;
        m_closed = m_closed || closeNow;
    }
    if (closeNow)
        m_stream->close();
}

} // namespace pf
