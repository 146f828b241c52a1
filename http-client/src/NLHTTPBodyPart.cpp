/*
 * Produces one part of a multipart body as a stream of bytes: boundary, headers, content and
 * closing boundary. read() walks through these phases, and transitionToNextPhase() moves between
 * them, opening and closing the content stream on the way. m_offset counts what was handed out of
 * the current text, m_bodyRead what was taken from the content. contentLength() works from the
 * same text pieces as read(), so the announced length and the bytes sent agree, provided that the
 * fields are not changed once reading has begun.
 */
#include "Kestrane/NLHTTPBodyPart.h"

#include <pf/FileURL.h>
#include <pf/Log.h>
#include <pf/StringEncoding.h>
#include <pf/Strings.h>

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Each text of a part, piece by piece, in one place: built by appending
// the pieces, or measured by adding up their sizes without building it.
const auto boundaryPieces = [](const NLHTTPBodyPart &part, auto piece) {
    if (!part.hasInitialBoundary)
        piece(kCRLF);
    piece("--");
    piece(part.boundary);
    piece(kCRLF);
};

const auto headerPieces = [](const NLHTTPBodyPart &part, auto piece) {
    for (const auto &[name, value] : part.headers) {
        piece(name);
        piece(": ");
        // A value that is not a string leaves the header with its name and no text, in the
        // measured length as well as in the built text.
        if (const std::string *string = value.stringIf())
            piece(*string);
        piece(kCRLF);
    }
    piece(kCRLF);
};

// Without hasFinalBoundary this yields nothing: length 0, and a phase that readText() passes
// through without copying.
const auto finalBoundaryPieces = [](const NLHTTPBodyPart &part, auto piece) {
    if (!part.hasFinalBoundary)
        return;
    piece(kCRLF);
    piece("--");
    piece(part.boundary);
    piece("--");
    piece(kCRLF);
};

template<typename Pieces>
std::string built(const NLHTTPBodyPart &part, Pieces pieces)
{
    std::string text;
    pieces(part, [&](std::string_view piece) { text.append(piece); });
    return text;
}

// With the boundary "abc", the opening line measures 2 + 3 + 2 = 7 bytes for a part with
// hasInitialBoundary and 9 for others, which have a line break in front.
template<typename Pieces>
std::uint64_t measured(const NLHTTPBodyPart &part, Pieces pieces)
{
    std::uint64_t length = 0;
    pieces(part, [&](std::string_view piece) { length += piece.size(); });
    return length;
}

} // namespace

NLHTTPBodyPart::NLHTTPBodyPart()
{
    transitionToNextPhase();
}

NLHTTPBodyPart::~NLHTTPBodyPart()
{
    // This closes a stream supplied by the caller as body too, once the part has taken it up.
    if (m_inputStream)
        m_inputStream->close();
}

// The result is what goes out and what is counted, so read() and contentLength() must both pass
// their texts through here when the encoding is not UTF-8.
std::string NLHTTPBodyPart::encoded(std::string text) const
{
    // Valid UTF-8 is its own encoding: handed on as it is, no copy.
    if (stringEncoding == pf::UTF8StringEncoding && pf::str::isValidUtf8(text))
        return text;
    if (std::optional<pf::Data> bytes = pf::encoding::encode(text, stringEncoding))
        return std::string(bytes->begin(), bytes->end());
    pf::log::warning("Kestrane", "multipart text has no form in encoding %lu; sent as UTF-8",
                     stringEncoding);
    return text;
}

std::string NLHTTPBodyPart::boundaryString() const
{
    return built(*this, boundaryPieces);
}

std::string NLHTTPBodyPart::finalBoundaryString() const
{
    return built(*this, finalBoundaryPieces);
}

std::string NLHTTPBodyPart::boundaryText() const
{
    return encoded(boundaryString());
}

std::string NLHTTPBodyPart::finalBoundaryText() const
{
    return encoded(finalBoundaryString());
}

std::string NLHTTPBodyPart::stringForHeaders() const
{
    return built(*this, headerPieces);
}

std::uint64_t NLHTTPBodyPart::contentLength() const
{
    // Another encoding can change the number of bytes, as UTF-16 doubles that of ASCII text, so
    // the texts must really be converted to be counted.
    if (stringEncoding != pf::UTF8StringEncoding)
        return encoded(boundaryString()).size() + encoded(stringForHeaders()).size()
            + bodyContentLength + encoded(finalBoundaryString()).size();
    // UTF-8 text is its own encoding, and text without one goes as UTF-8:
    // the texts are measured, not built. A form's length is asked for on
    // every request built and again when its upload starts.
    return measured(*this, boundaryPieces) + measured(*this, headerPieces) + bodyContentLength
        + measured(*this, finalBoundaryPieces);
}

// Turns false when the closing boundary is out, which sets m_finished, or when the content failed.
bool NLHTTPBodyPart::hasBytesAvailable() const
{
    // The part counts its body bytes itself, so a stream that ends early
    // is noticed in read() instead of ending the part quietly.
    return m_phase == FinalBoundary || (!m_finished && !m_error);
}

std::shared_ptr<pf::InputStream> NLHTTPBodyPart::inputStream()
{
    // Made once, so opening, reading and closing meet the same stream. A body with no usable
    // source gets an empty stream, so that the phase changes have one to open and close.
    if (!m_inputStream) {
        if (const auto *data = std::get_if<std::shared_ptr<const pf::Data>>(&body))
            m_inputStream = pf::InputStream::withSharedData(*data);
        else if (const auto *url = std::get_if<pf::URL>(&body))
            m_inputStream
                = pf::InputStream::withFile(pf::filePathOfURL(*url).value_or(url->path()));
        else if (const auto *stream = std::get_if<std::shared_ptr<pf::InputStream>>(&body);
                 stream && *stream)
            m_inputStream = *stream;
        else
            m_inputStream = pf::InputStream::withData({});
    }
    return m_inputStream;
}

// Ask hasBytesAvailable() first: after the last phase m_phase is Boundary again, and a further
// read would start the part anew.
long NLHTTPBodyPart::read(std::uint8_t *buffer, std::size_t length)
{
    std::size_t total = 0;
    // Separate tests rather than a switch, since one call may cross several phases: each test sees
    // the phase the step before has left. Once the buffer is full, the remaining length is 0 and
    // nothing more is copied.
    if (m_phase == Boundary)
        total += readText(buffer + total, length - total);
    if (m_phase == Headers)
        total += readText(buffer + total, length - total);
    if (m_phase == BodyPhase) {
        const long n = readBody(buffer + total, length - total);
        // A failed body outweighs boundary or header bytes already copied in this call; the reason
        // stays in m_error.
        if (n < 0)
            return -1;
        total += std::size_t(n);
    }
    if (m_phase == FinalBoundary)
        total += readText(buffer + total, length - total);
    return long(total);
}

const std::string &NLHTTPBodyPart::phaseText()
{
    // The text is built on the first read of a phase and kept until the phase ends, so that
    // m_offset keeps pointing into the same text across calls.
    if (m_phaseTextOf == m_phase)
        return m_phaseText;
    m_phaseTextOf = m_phase;
    if (m_phase == Boundary)
        m_phaseText = boundaryText();
    else if (m_phase == Headers)
        m_phaseText = encoded(stringForHeaders());
    else if (m_phase == FinalBoundary)
        m_phaseText = finalBoundaryText();
    else
        m_phaseText.clear();
    return m_phaseText;
}

long NLHTTPBodyPart::readText(std::uint8_t *buffer, std::size_t length)
{
    const std::string &text = phaseText();
    // A 7-byte text read into 4-byte buffers gives 4 bytes and leaves m_offset at 4; the next call
    // gives the other 3 and ends the phase. An empty text ends it at once.
    const std::size_t n = std::min(text.size() - m_offset, length);
    std::memcpy(buffer, text.data() + m_offset, n);
    m_offset += n;
    if (m_offset >= text.size())
        transitionToNextPhase();
    return long(n);
}

long NLHTTPBodyPart::readBody(std::uint8_t *buffer, std::size_t length)
{
    // Bounds the read by the announced length: with 8 of 10 bytes read, a buffer of 100 still asks
    // for only 2, and whatever the stream holds beyond that is not sent.
    const std::uint64_t remaining = bodyContentLength - m_bodyRead;
    long n = 0;
    if (remaining > 0 && length > 0) {
        n = m_inputStream->read(buffer, std::size_t(std::min<std::uint64_t>(remaining, length)));
        if (n < 0) {
            m_error = m_inputStream->streamError().value_or(
                pf::Error::posix(EIO, "multipart body part"));
            return -1;
        }
        // An early end is an error because contentLength() has already counted the whole body.
        if (n == 0) {
            m_error = pf::Error::posix(
                EIO,
                pf::str::format("multipart body part ended after %llu of %llu bytes",
                                static_cast<unsigned long long>(m_bodyRead),
                                static_cast<unsigned long long>(bodyContentLength)));
            return -1;
        }
        m_bodyRead += std::uint64_t(n);
    }
    // Outside the block above, so that an empty body moves on without touching the stream.
    if (m_bodyRead == bodyContentLength)
        transitionToNextPhase();
    return n;
}

void NLHTTPBodyPart::transitionToNextPhase()
{
    switch (m_phase) {
    case Boundary:
        m_phase = Headers;
        break;
    // The stream is opened only when the headers are out. From here on m_inputStream is set, which
    // readBody() and the next case rely on.
    case Headers:
        m_phase = BodyPhase;
        m_bodyRead = 0;
        inputStream()->open();
        break;
    case BodyPhase:
        m_inputStream->close();
        m_phase = FinalBoundary;
        break;
    // Reached after the closing boundary, when the stream exists and m_finished becomes true; a
    // part without a stream stays unfinished.
    default:
        m_phase = Boundary;
        m_finished = m_inputStream != nullptr;
        break;
    }
    m_offset = 0;
    m_phaseTextOf = 0;
}

// The copy starts unread, with its own phase and with the boundary flags at their defaults. A
// stream used as body is shared, not duplicated, so only one of the two parts can read it through.
std::shared_ptr<NLHTTPBodyPart> NLHTTPBodyPart::copy() const
{
    auto part = std::make_shared<NLHTTPBodyPart>();
    part->stringEncoding = stringEncoding;
    part->headers = headers;
    part->body = body;
    part->bodyContentLength = bodyContentLength;
    part->boundary = boundary;
    return part;
}
