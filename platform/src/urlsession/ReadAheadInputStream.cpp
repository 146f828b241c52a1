/*
 * Puts a bounded queue between a source stream and its reader. open() starts fill() on a global
 * queue, which moves bytes from the source into the shared queue; read() takes them out, and the
 * two wake each other through one condition variable. The worker keeps the shared state alive by
 * itself, so the stream object may go away while a source read is still waiting.
 */
#include "ReadAheadInputStream.h"

#include "pf/DispatchQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pf {

namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// How far the worker reads ahead of the sender.
constexpr std::size_t kAheadLimit = 1024 * 1024;

} // namespace

// Once the worker runs, it alone touches the source; the queue, the flags and the error are
// guarded by `mutex`.
struct ReadAheadInputStream::Shared
{
    std::shared_ptr<InputStream> source;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint8_t> bytes;
    bool ended = false;
    bool stopped = false;
    OptError error;
};

ReadAheadInputStream::ReadAheadInputStream(std::shared_ptr<InputStream> source)
    : m_length(source->length()), m_shared(std::make_shared<Shared>())
{
    m_shared->source = std::move(source);
}

ReadAheadInputStream::~ReadAheadInputStream()
{
    close();
}

void ReadAheadInputStream::open()
{
    {
        std::lock_guard lock(m_mutex);
        // A stream that was closed before it was opened also returns here, so no worker is started
        // for it.
        if (streamStatus() != StreamStatus::NotOpen)
            return;
        setStatusLocked(StreamStatus::Open);
    }
    DispatchQueue::global()->async([shared = m_shared] { fill(shared); });
}

void ReadAheadInputStream::fill(const std::shared_ptr<Shared> &shared)
{
    InputStream &source = *shared->source;
    if (source.streamStatus() == StreamStatus::NotOpen)
        source.open();
    std::uint8_t buffer[kReadSize];
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            // The limit is checked before a read, not after: with one byte less than 1 MiB queued,
            // another 64 KiB may still be added, so the queue can pass the limit by almost one
            // read.
            shared->changed.wait(
                lock, [&] { return shared->stopped || shared->bytes.size() < kAheadLimit; });
            if (shared->stopped)
                break;
        }
        // Read without the lock, so that read() and close() go on while the source waits. A stop
        // is therefore noticed after the source's read returns.
        const long n = source.read(buffer, sizeof buffer);
        std::lock_guard lock(shared->mutex);
        if (n < 0)
            shared->error = source.streamError().value_or(Error::posix(EIO, "request body"));
        else if (n == 0)
            shared->ended = true;
        else
            shared->bytes.insert(shared->bytes.end(), buffer, buffer + n);
        shared->changed.notify_all();
        if (n <= 0)
            break;
    }
    source.close();
}

void ReadAheadInputStream::close()
{
    {
        std::lock_guard lock(m_mutex);
        if (streamStatus() == StreamStatus::Closed)
            return;
        setStatusLocked(StreamStatus::Closed);
    }
    std::lock_guard lock(m_shared->mutex);
    // Wakes both a worker waiting for room and a reader waiting for bytes; the worker then closes
    // the source itself.
    m_shared->stopped = true;
    m_shared->changed.notify_all();
}

long ReadAheadInputStream::read(std::uint8_t *buffer, std::size_t length)
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait(lock, [&] {
        return m_shared->stopped || !m_shared->bytes.empty() || m_shared->ended || m_shared->error;
    });
    // Queued bytes go first, even after an error, the end or a close; a request for 100 with 30
    // queued gets 30 at once.
    if (!m_shared->bytes.empty()) {
        const std::size_t n = std::min(length, m_shared->bytes.size());
        std::copy_n(m_shared->bytes.begin(), n, buffer);
        m_shared->bytes.erase(m_shared->bytes.begin(), m_shared->bytes.begin() + long(n));
        m_shared->changed.notify_all();
        return long(n);
    }
    if (m_shared->error) {
        const Error error = *m_shared->error;
        // The queue's lock is let go of before the status lock is taken, so the two are not held
        // together.
        lock.unlock();
        std::lock_guard statusLock(m_mutex);
        failLocked(error);
        return -1;
    }
    return 0;
}

bool ReadAheadInputStream::hasBytesAvailable() const
{
    // Also true while nothing has arrived but the source may still give more, in which case a read
    // waits.
    std::lock_guard lock(m_shared->mutex);
    return !m_shared->bytes.empty() || (!m_shared->ended && !m_shared->error);
}

} // namespace pf
