#pragma once

#include "pf/Data.h"
#include "pf/Stream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace pf {

// A stream to read bytes from, over memory or a file. Subclasses may give
// other sources by overriding the virtual functions.
class PF_EXPORT InputStream : public Stream
{
public:
    static std::shared_ptr<InputStream> withData(Data data);
    // Reads bytes that others share: the stream takes no copy of them. A
    // null pointer reads as no bytes.
    static std::shared_ptr<InputStream> withSharedData(std::shared_ptr<const Data> data);
    static std::shared_ptr<InputStream> withFile(std::string path);

    // Reads up to `length` bytes: the count read, 0 at the end, -1 on an
    // error (then streamError() tells which). Reading a stream that is not
    // open is an error.
    virtual long read(std::uint8_t *buffer, std::size_t length) = 0;
    virtual bool hasBytesAvailable() const = 0;
    // The number of bytes the stream holds when known up front (memory and
    // regular files), so that a body can be sent with a length.
    virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
    // Whether a read never waits for anything but memory or a local file,
    // so that a connection may read it on its own thread; a stream of
    // unknown make may wait, and is read on a thread of its own.
    virtual bool readsWithoutWaiting() const { return false; }

protected:
    InputStream() = default;
};

} // namespace pf
