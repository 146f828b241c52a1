#include "NLKeptBuffers.h"

namespace nl {

namespace {

// Below this, glibc's own free lists serve as well. Above it, a body or
// part is rare enough that one kept would hold its memory for nothing most
// of the time.
constexpr std::size_t kSmallestKeptBuffer = 16 * 1024;
constexpr std::size_t kLargestKeptBuffer = 4 * 1024 * 1024;
// Enough for eight transfers of a mebibyte in flight.
constexpr std::size_t kMostKeptBytes = 8 * 1024 * 1024;

} // namespace

pf::DataBufferStore &keptBuffers()
{
    // Never destroyed: a part or body may be let go of on a thread still
    // running while the program's statics are destroyed.
    static auto *const store
        = new pf::DataBufferStore({kSmallestKeptBuffer, kLargestKeptBuffer, kMostKeptBytes});
    return *store;
}

} // namespace nl
