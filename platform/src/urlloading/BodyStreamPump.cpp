#include "BodyStreamPump.h"

#include "pf/DispatchQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pf {

namespace {

// The reader is asked for more once this much of the buffer is free: one
// pool hand-off per half buffer, not one per piece the connection takes.
constexpr std::size_t kRefillThreshold = BodyStreamPump::kCapacity / 2;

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
    pump->dispatchRead();
    return pump;
}

BodyStreamPump::BodyStreamPump(std::shared_ptr<InputStream> stream, DataReady dataReady)
    : m_stream(std::move(stream)), m_dataReady(std::move(dataReady)), m_ring(kCapacity)
{ }

BodyStreamPump::~BodyStreamPump() = default;

bool BodyStreamPump::claimReadLocked()
{
    if (m_reading || m_ended || m_stopped || kCapacity - m_size < kRefillThreshold)
        return false;
    m_reading = true;
    return true;
}

void BodyStreamPump::dispatchRead()
{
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
            if (m_stopped || m_size == kCapacity) {
                m_reading = false;
                if (!m_stopped || m_closed)
                    return;
                m_closed = true;
                break;
            }
            // The free bytes after the last buffered one, up to the end of
            // the ring; only this thread writes there.
            tail = (m_head + m_size) % kCapacity;
            space = tail >= m_head ? kCapacity - tail : m_head - tail;
            if (m_size == 0) {
                m_head = 0;
                tail = 0;
                space = kCapacity;
            }
        }
        const long n = m_stream->streamStatus() == StreamStatus::Error
            ? -1
            : m_stream->read(m_ring.data() + tail, space);
        bool notify = false;
        bool done = false;
        {
            std::lock_guard lock(m_mutex);
            if (n < 0)
                m_error = m_stream->streamError().value_or(Error::posix(EIO, "request body"));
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
        while (copied < length && m_size > 0) {
            const std::size_t run = std::min({length - copied, m_size, kCapacity - m_head});
            std::memcpy(buffer + copied, m_ring.data() + m_head, run);
            copied += run;
            m_head = (m_head + run) % kCapacity;
            m_size -= run;
        }
        if (copied == 0) {
            if (m_error)
                state = State::Failed;
            else if (m_ended)
                state = State::End;
            else {
                state = State::Wait;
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
        closeNow = !m_reading && !m_closed;
        m_closed = m_closed || closeNow;
    }
    if (closeNow)
        m_stream->close();
}

} // namespace pf
