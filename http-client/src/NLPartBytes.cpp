#include "NLPartBytes.h"

#include <mutex>
#include <vector>

namespace {

// Smaller copies are cheap to make afresh; larger ones are rare, and one
// kept would hold that much memory for nothing most of the time.
constexpr std::size_t kSmallestKeptBuffer = 16 * 1024;
constexpr std::size_t kLargestKeptBuffer = 1024 * 1024;
constexpr std::size_t kMostKeptBytes = 4 * 1024 * 1024;

struct Kept
{
    std::mutex mutex;
    std::vector<pf::Data> buffers;
    std::size_t bytes = 0;
};

// Never destroyed: a part may be let go of on a thread still running while
// the program's statics are destroyed.
Kept &kept()
{
    static Kept *const instance = new Kept;
    return *instance;
}

// The kept buffer that holds `size` bytes with the least room to spare.
pf::Data takeBuffer(std::size_t size)
{
    Kept &k = kept();
    std::lock_guard lock(k.mutex);
    auto best = k.buffers.end();
    for (auto it = k.buffers.begin(); it != k.buffers.end(); ++it) {
        if (it->capacity() >= size
            && (best == k.buffers.end() || it->capacity() < best->capacity()))
            best = it;
    }
    if (best == k.buffers.end())
        return {};
    pf::Data buffer = std::move(*best);
    *best = std::move(k.buffers.back());
    k.buffers.pop_back();
    k.bytes -= buffer.capacity();
    return buffer;
}

void giveBack(const pf::Data *data)
{
    std::unique_ptr<pf::Data> owned(const_cast<pf::Data *>(data));
    const std::size_t capacity = owned->capacity();
    if (capacity < kSmallestKeptBuffer || capacity > kLargestKeptBuffer)
        return;
    Kept &k = kept();
    std::lock_guard lock(k.mutex);
    if (k.bytes + capacity > kMostKeptBytes)
        return;
    k.bytes += capacity;
    k.buffers.push_back(std::move(*owned));
}

} // namespace

std::shared_ptr<const pf::Data> NLPartBytes::copyOf(const pf::Data &bytes)
{
    if (bytes.size() < kSmallestKeptBuffer || bytes.size() > kLargestKeptBuffer)
        return std::make_shared<const pf::Data>(bytes);
    pf::Data buffer = takeBuffer(bytes.size());
    buffer.assign(bytes.begin(), bytes.end());
    return std::shared_ptr<const pf::Data>(new pf::Data(std::move(buffer)), &giveBack);
}
