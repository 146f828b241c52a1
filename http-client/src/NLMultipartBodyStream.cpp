/*
 * Presents a list of body parts as one continuous input stream. Parts are appended first; open
 * then marks the outer boundaries and rewinds to the first part, and read drains the parts in
 * order. Status changes are made under the mutex, but the part list and the read position are not
 * guarded by it in read. A body can be copied for another send as long as its stream parts are
 * still unopened.
 */
#include "Kestrane/NLMultipartBodyStream.h"

#include <algorithm>
#include <chrono>
#include <thread>

NLMultipartBodyStream::NLMultipartBodyStream(unsigned long stringEncoding)
    : m_stringEncoding(stringEncoding)
{ }

void NLMultipartBodyStream::appendHTTPBodyPart(std::shared_ptr<NLHTTPBodyPart> part)
{
    m_parts.push_back(std::move(part));
}

void NLMultipartBodyStream::setInitialAndFinalBoundaries()
{
    // All flags are cleared first because parts may have been appended since the last call,
    // leaving an old last part marked as final. A single part gets both flags.
    for (const auto &part : m_parts) {
        part->hasInitialBoundary = false;
        part->hasFinalBoundary = false;
    }
    if (!m_parts.empty()) {
        m_parts.front()->hasInitialBoundary = true;
        m_parts.back()->hasFinalBoundary = true;
    }
}

std::uint64_t NLMultipartBodyStream::contentLength() const
{
    std::uint64_t length = 0;
    for (const auto &part : m_parts)
        length += part->contentLength();
    return length;
}

void NLMultipartBodyStream::open()
{
    std::lock_guard lock(m_mutex);
    // Opening an open stream must not reset the position, or the parts would be walked from the
    // start again.
    if (streamStatus() == pf::StreamStatus::Open)
        return;
    setStatusLocked(pf::StreamStatus::Open);
    setInitialAndFinalBoundaries();
    m_nextPart = 0;
    m_currentPart.reset();
}

void NLMultipartBodyStream::close()
{
    std::lock_guard lock(m_mutex);
    setStatusLocked(pf::StreamStatus::Closed);
}

bool NLMultipartBodyStream::hasBytesAvailable() const
{
    return streamStatus() == pf::StreamStatus::Open;
}

long NLMultipartBodyStream::read(std::uint8_t *buffer, std::size_t length)
{
    const pf::StreamStatus status = streamStatus();
    if (status == pf::StreamStatus::Closed)
        return 0;
    if (status == pf::StreamStatus::Error)
        return -1;
    std::size_t total = 0;
    // The packet size only decides whether another part is read; each read may still fill all the
    // space left in the buffer.
    while (total < std::min<std::size_t>(length, m_numberOfBytesInPacket)) {
        if (!m_currentPart || !m_currentPart->hasBytesAvailable()) {
            // With no parts left, the bytes gathered so far are returned. The next call then gives
            // 0, the end of the stream.
            if (m_nextPart >= m_parts.size())
                break;
            m_currentPart = m_parts[m_nextPart++];
            continue;
        }
        const long n = m_currentPart->read(buffer + total, length - total);
        // A failing part fails the whole stream: its error is taken over, and bytes gathered
        // earlier in this call are not reported.
        if (n < 0) {
            std::lock_guard lock(m_mutex);
            failLocked(*m_currentPart->error());
            return -1;
        }
        total += std::size_t(n);
        if (m_delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(m_delay));
    }
    return long(total);
}

bool NLMultipartBodyStream::readsWithoutWaiting() const
{
    // The delay makes read sleep, so a delayed stream cannot promise to return at once.
    if (m_delay > 0)
        return false;
    return std::all_of(m_parts.begin(), m_parts.end(), [](const auto &part) {
        const auto *stream = std::get_if<std::shared_ptr<pf::InputStream>>(&part->body);
        return !stream || !*stream || (*stream)->readsWithoutWaiting();
    });
}

std::shared_ptr<NLMultipartBodyStream> NLMultipartBodyStream::copy() const
{
    auto stream = std::make_shared<NLMultipartBodyStream>(m_stringEncoding);
    for (const auto &part : m_parts)
        stream->appendHTTPBodyPart(part->copy());
    // The copied parts form a new list, so its first and last part are marked afresh.
    stream->setInitialAndFinalBoundaries();
    return stream;
}

namespace {

bool canBeReadAgain(const NLHTTPBodyPart &part)
{
    // Bytes and files are read afresh by every copy; a stream is shared.
    const auto *stream = std::get_if<std::shared_ptr<pf::InputStream>>(&part.body);
    // An unopened stream has not given up any bytes yet, so sharing it with the copy still yields
    // the whole part.
    return !stream || !*stream || (*stream)->streamStatus() == pf::StreamStatus::NotOpen;
}

} // namespace

std::shared_ptr<pf::InputStream>
NLMultipartBodyStream::streamToSendAgain(const std::shared_ptr<pf::InputStream> &sent)
{
    const auto multipart = std::dynamic_pointer_cast<NLMultipartBodyStream>(sent);
    // One used stream part is enough to refuse, since the body would then be sent incomplete. Null
    // also answers a stream of another type.
    if (!multipart
        || !std::all_of(multipart->m_parts.begin(), multipart->m_parts.end(),
                        [](const auto &part) { return canBeReadAgain(*part); }))
        return nullptr;
    return multipart->copy();
}
