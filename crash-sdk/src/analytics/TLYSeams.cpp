/*
 * Supplies the current time and new UUIDs, from the system by default or from functions that a
 * test installs. The setters change the installed function under s_mutex and then update
 * s_replaced, which readers check before they take the lock.
 */
#include "Tally/TLYSeams.h"

#include "Faultline/FLTUtilities.h"
#include "Trellis/TRLHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Set only by tests; the defaults take no lock on the fast path.
std::mutex s_mutex;
std::shared_ptr<const TLYClock> s_clock;
std::shared_ptr<const TLYUUIDSource> s_uuidSource;
// One flag serves both sources, so a reader that finds it set must still check its own pointer.
std::atomic<bool> s_replaced {false};

} // namespace

double TLYNow()
{
    if (s_replaced.load(std::memory_order_acquire)) {
        // The copy keeps the clock alive if it is replaced during the call, and lets it run
        // without the lock held.
        std::shared_ptr<const TLYClock> clock;
        {
            std::lock_guard lock(s_mutex);
            clock = s_clock;
        }
        if (clock)
            return (*clock)();
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::string TLYNewUUID()
{
    if (s_replaced.load(std::memory_order_acquire)) {
        std::shared_ptr<const TLYUUIDSource> source;
        {
            std::lock_guard lock(s_mutex);
            source = s_uuidSource;
        }
        if (source)
            return (*source)();
    }
    return TRLGenerateUUIDString();
}

std::size_t TLYNewUUID(char *text)
{
    if (s_replaced.load(std::memory_order_acquire)) {
        const std::string uuid = TLYNewUUID();
        // Longer text is cut and shorter text stays short, with no terminator added, so callers
        // must go by the returned length.
        const std::size_t length = std::min(uuid.size(), kTLYUUIDLength);
        std::memcpy(text, uuid.data(), length);
        return length;
    }
    FLTGenerateUUID(text);
    return kTLYUUIDLength;
}

void TLYSetClockForTesting(TLYClock clock)
{
    std::lock_guard lock(s_mutex);
    s_clock = clock ? std::make_shared<const TLYClock>(std::move(clock)) : nullptr;
    s_replaced.store(s_clock || s_uuidSource, std::memory_order_release);
}

void TLYSetUUIDSourceForTesting(TLYUUIDSource source)
{
    std::lock_guard lock(s_mutex);
    s_uuidSource = source ? std::make_shared<const TLYUUIDSource>(std::move(source)) : nullptr;
    s_replaced.store(s_clock || s_uuidSource, std::memory_order_release);
}
