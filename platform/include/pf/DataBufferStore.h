#pragma once

#include <pf/Data.h>
#include <pf/PlatformExport.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pf {

// Buffers kept for reuse by code that fills buffers of much the same sizes
// again and again (received chunks, response bodies, copies of upload
// parts). Taking fresh memory for each and freeing it costs more than the
// copy into it: glibc hands the space of large blocks freed at the top of
// a heap back to the system, and the next buffer faults it in again page
// by page (on a virtual machine, several microseconds a page).
//
// Kept buffers are bounded in size, in total bytes and in number; a buffer
// outside the bounds is simply freed. take() hands out the kept buffer that
// fits with the least room to spare, and none much larger than asked for,
// as a buffer taken may go to a caller who keeps it. Thread-safe: buffers
// may be given back on any thread.
class PF_EXPORT DataBufferStore
{
public:
    struct Limits
    {
        // Smaller buffers are cheap to take afresh and are not kept.
        std::size_t smallest = 0;
        // Larger ones are rare; one kept would hold its memory for nothing
        // most of the time.
        std::size_t largest = 0;
        // All kept buffers together, at most.
        std::size_t mostBytes = 0;
        // And in number.
        std::size_t mostBuffers = SIZE_MAX;
    };

    explicit DataBufferStore(Limits limits);
    DataBufferStore(const DataBufferStore &) = delete;
    DataBufferStore &operator=(const DataBufferStore &) = delete;

    // An empty buffer with room for at least `size` bytes and at most
    // twice that (or `smallest`, if more); one with no capacity when no
    // kept buffer fits.
    Data take(std::size_t size);
    // Any kept buffer, the one given back last (its memory the likeliest
    // to be in a cache), for a caller that fills it whatever its size and
    // never hands it on; one with no capacity when none is kept.
    Data takeAny();
    // Keeps the memory of `buffer` for a later take, within the limits.
    void giveBack(Data &&buffer);

    std::size_t keptBytes() const;

private:
    const Limits m_limits;
    mutable std::mutex m_mutex;
    std::vector<Data> m_buffers;
    std::size_t m_bytes = 0;
};

} // namespace pf
