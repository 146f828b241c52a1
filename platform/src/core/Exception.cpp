/*
 * Stores a name, a reason and the call stack at the point of construction, as raw return addresses
 * without the constructor's own frame: at most 127 of them.
 */
#include "pf/Exception.h"

#include <execinfo.h>

namespace pf {

namespace {

constexpr int kMaximumFrames = 128;

} // namespace

Exception::Exception(std::string name, std::string reason)
    : m_name(std::move(name)), m_reason(std::move(reason))
{
    void *frames[kMaximumFrames];
    const int count = ::backtrace(frames, kMaximumFrames);
    // Frame 0 is this constructor.
    for (int i = 1; i < count; ++i)
        m_returnAddresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
}

} // namespace pf
