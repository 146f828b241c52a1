#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLHTTPBodyPart.h>

#include <pf/InputStream.h>

#include <limits>
#include <vector>

// The streamed body of a multipart request: its parts read one after the
// other, never assembled in memory. Its length is known before sending, so
// the body goes out with a Content-Length.
//
// Read on the loading thread; parts are appended before the stream opens.
// A part that fails puts the stream into the error state with the part's
// error and the read returns -1, so a truncated body is never sent as if it
// were whole.
class KESTRANE_EXPORT NLMultipartBodyStream : public pf::InputStream
{
public:
    explicit NLMultipartBodyStream(unsigned long stringEncoding);

    unsigned long stringEncoding() const { return m_stringEncoding; }
    const std::vector<std::shared_ptr<NLHTTPBodyPart>> &HTTPBodyParts() const { return m_parts; }
    void appendHTTPBodyPart(std::shared_ptr<NLHTTPBodyPart> part);
    // The first part starts with the initial boundary, the last one ends
    // with the final boundary.
    void setInitialAndFinalBoundaries();
    bool isEmpty() const { return m_parts.empty(); }
    std::uint64_t contentLength() const;

    // Bytes one read() gathers at most (between part reads), and the pause
    // after each part read.
    unsigned long numberOfBytesInPacket() const { return m_numberOfBytesInPacket; }
    void setNumberOfBytesInPacket(unsigned long bytes) { m_numberOfBytesInPacket = bytes; }
    double delay() const { return m_delay; }
    void setDelay(double seconds) { m_delay = seconds; }

    void open() override;
    void close() override;
    long read(std::uint8_t *buffer, std::size_t length) override;
    // True exactly while the stream is open.
    bool hasBytesAvailable() const override;
    std::optional<std::uint64_t> length() const override { return contentLength(); }
    // Unthrottled, with parts of memory, local files or such streams.
    bool readsWithoutWaiting() const override;
    bool getBuffer(std::uint8_t **, std::size_t *) const { return false; }
    pf::Value propertyForKey(const std::string &) const { return {}; }
    bool setProperty(const pf::Value &, const std::string &) { return false; }

    // Same encoding, copies of the parts, boundaries set.
    std::shared_ptr<NLMultipartBodyStream> copy() const;
    // The same bytes once more, for a request that goes out again (a
    // redirect that keeps the body, an authentication retry): a copy of a
    // multipart stream whose parts can all be read anew. Null for any other
    // stream, and for a form with a part's stream that has been read: what
    // it gave is gone.
    static std::shared_ptr<pf::InputStream>
    streamToSendAgain(const std::shared_ptr<pf::InputStream> &sent);

private:
    unsigned long m_stringEncoding;
    std::vector<std::shared_ptr<NLHTTPBodyPart>> m_parts;
    std::size_t m_nextPart = 0;
    std::shared_ptr<NLHTTPBodyPart> m_currentPart;
    unsigned long m_numberOfBytesInPacket = std::numeric_limits<long long>::max();
    double m_delay = 0;
};
