#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Data.h>
#include <pf/Error.h>
#include <pf/InputStream.h>
#include <pf/URL.h>
#include <pf/Value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// One part of a multipart body: its boundary, headers, body bytes and, for
// the last part, the final boundary, read in that order over as many read()
// calls as the buffers need.
//
// Phase changes (boundary, headers, body, final boundary) run on the thread
// that reads: the part's streams are synchronous and need no run loop, so a
// reader never waits for another thread, and the main thread may block while
// an upload runs. One thread reads a part at a time. A body that fails or
// gives fewer bytes than bodyContentLength fails the read (-1, error()); more
// bytes than that are never read.
class KESTRANE_EXPORT NLHTTPBodyPart
{
public:
    // Bytes in memory are shared, not copied, by copies of the part and by
    // the stream that reads them.
    using Body = std::variant<std::monostate, std::shared_ptr<const pf::Data>, pf::URL,
                              std::shared_ptr<pf::InputStream>>;

    NLHTTPBodyPart();
    ~NLHTTPBodyPart();
    NLHTTPBodyPart(const NLHTTPBodyPart &) = delete;
    NLHTTPBodyPart &operator=(const NLHTTPBodyPart &) = delete;

    unsigned long stringEncoding = 0;
    pf::Dictionary headers;
    std::string boundary;
    Body body;
    std::uint64_t bodyContentLength = 0;
    bool hasInitialBoundary = false;
    bool hasFinalBoundary = false;

    // "Name: value\r\n" per header in the dictionary's order, then "\r\n".
    std::string stringForHeaders() const;
    std::uint64_t contentLength() const;
    bool hasBytesAvailable() const;
    // The bytes copied, or -1 when the body failed.
    long read(std::uint8_t *buffer, std::size_t length);
    pf::OptError error() const { return m_error; }
    // Made on first use from the body.
    std::shared_ptr<pf::InputStream> inputStream();
    // Same encoding, headers, body, length and boundary; phase 1, no flags.
    std::shared_ptr<NLHTTPBodyPart> copy() const;

private:
    enum Phase { Boundary = 1, Headers = 2, BodyPhase = 3, FinalBoundary = 4 };
    std::string encoded(std::string text) const;
    std::string boundaryString() const;
    std::string finalBoundaryString() const;
    std::string boundaryText() const;
    std::string finalBoundaryText() const;
    // The text of the phase being read, made once per phase.
    const std::string &phaseText();
    long readText(std::uint8_t *buffer, std::size_t length);
    long readBody(std::uint8_t *buffer, std::size_t length);
    void transitionToNextPhase();

    int m_phase = 0;
    std::size_t m_offset = 0;
    std::string m_phaseText;
    int m_phaseTextOf = 0;
    std::uint64_t m_bodyRead = 0;
    bool m_finished = false;
    std::shared_ptr<pf::InputStream> m_inputStream;
    pf::OptError m_error;
};
