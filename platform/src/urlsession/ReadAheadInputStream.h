#pragma once

#include "pf/InputStream.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace pf {

// Reads another stream ahead on a worker thread, up to a bounded amount,
// so that a stream whose reads wait (on other threads, say) never holds up
// the session thread and its other transfers. Reads give what has arrived,
// waiting only when nothing has; the source's error comes through once the
// bytes before it are read. Closing stops the worker.
class ReadAheadInputStream : public InputStream
{
public:
    explicit ReadAheadInputStream(std::shared_ptr<InputStream> source);
    ~ReadAheadInputStream() override;

    void open() override;
    void close() override;
    long read(std::uint8_t *buffer, std::size_t length) override;
    bool hasBytesAvailable() const override;
    std::optional<std::uint64_t> length() const override { return m_length; }

private:
    struct Shared;
    static void fill(const std::shared_ptr<Shared> &shared);

    std::optional<std::uint64_t> m_length;
    std::shared_ptr<Shared> m_shared;
};

} // namespace pf
