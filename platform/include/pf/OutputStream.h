#pragma once

#include "pf/Data.h"
#include "pf/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pf {

// A stream to write bytes to: growing memory, memory of a fixed capacity, or
// a file. A write that cannot be done puts the stream into the error state
// with the cause; bytes are never dropped silently.
class PF_EXPORT OutputStream : public Stream
{
public:
    static std::shared_ptr<OutputStream> toMemory();
    // Memory that holds at most `capacity` bytes; once full, it has no space
    // available and a write returns 0 (not an error).
    static std::shared_ptr<OutputStream> toBuffer(std::size_t capacity);
    // A file, created with mode 0644 when missing; truncated unless appending.
    static std::shared_ptr<OutputStream> toFile(std::string path, bool append);

    // Writes up to `length` bytes: the count written, 0 when a fixed-size
    // stream is full, -1 on an error (then streamError() tells which).
    // Writing to a stream that is not open is an error.
    virtual long write(const std::uint8_t *buffer, std::size_t length) = 0;
    virtual bool hasSpaceAvailable() const = 0;

    // What memory streams hold so far; nullopt for other streams.
    virtual std::optional<Data> dataWrittenToMemory() const { return std::nullopt; }
    // The same, taken out of the stream instead of copied, for the stream's
    // only holder once it is done writing: a memory stream holds nothing
    // after.
    virtual std::optional<Data> takeDataWrittenToMemory() { return dataWrittenToMemory(); }
    // The position in a file stream; nullopt for other streams.
    virtual std::optional<std::uint64_t> fileCurrentOffset() const { return std::nullopt; }

protected:
    OutputStream() = default;
};

} // namespace pf
