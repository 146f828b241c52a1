#pragma once

#include "pf/RunLoopSource.h"

#include <cstdint>
#include <map>
#include <unordered_map>

namespace pf {

class CurlTransfer;

// The idle deadlines of one engine's transfers, served by one source of the
// engine's run loop: arming and disarming a deadline costs a map entry, not
// a source (and a GLib source) per transfer. The source's time is at or
// before the earliest deadline; it may come with none due, and is then set
// to the earliest. Only ever used on that thread.
class IdleWatch final : public RunLoopSource
{
public:
    IdleWatch() : RunLoopSource(false) { }

    // Sets the transfer's deadline (monotonic microseconds), replacing any
    // earlier one; the transfer hears of it once it has passed.
    void arm(CurlTransfer *transfer, std::int64_t deadline);
    void disarm(CurlTransfer *transfer);

protected:
    void perform(unsigned events) override;

private:
    using Deadlines = std::multimap<std::int64_t, CurlTransfer *>;

    void updateDueTime();

    Deadlines m_deadlines;
    std::unordered_map<CurlTransfer *, Deadlines::iterator> m_entries;
};

} // namespace pf
