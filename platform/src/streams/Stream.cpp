/*
 * Keeps a stream's status and error under m_mutex for the subclasses.
 */
#include "pf/Stream.h"

namespace pf {

Stream::~Stream() = default;

StreamStatus Stream::streamStatus() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

OptError Stream::streamError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

// The caller must already hold m_mutex.
void Stream::failLocked(Error error)
{
    m_status = StreamStatus::Error;
    m_error = std::move(error);
}

} // namespace pf
