#pragma once

#include "Kestrane/IPInfo.h"
#include "Kestrane/KestraneExport.h"

#include <functional>
#include <memory>

// At most one lookup of a kind in flight. A lookup asked for while one runs
// is not started: it is remembered (the newest one asked for wins) and
// started once the running one ends, whose answer is then dropped, since
// the state it describes is older than the reason for the newer lookup.
// However often lookups are asked for while one runs (a link that flaps
// reports a change many times a second), one follow-up is made.
//
// Answers reach only handlers of lookups nothing newer was asked for, or
// whose follow-up was dropped, and none once the gate is gone. Main thread
// only, as are the lookups' answers.
class KESTRANE_EXPORT CoalescedLookup
{
public:
    using Start = std::function<void(IPInfo::TextHandler)>;
    using IPInfoLookup = void (IPInfo::*)(IPInfo::TextHandler) const;

    CoalescedLookup();

    // Starts a lookup of the shared IPInfo, as &IPInfo::getISP, with
    // `handler`, now or when the running lookup ends.
    void request(IPInfoLookup lookup, IPInfo::TextHandler handler);
    // Forgets the follow-up asked for while a lookup runs; the running one's
    // answer still reaches its handler.
    void dropFollowUp();

private:
    struct State;
    void request(Start start, IPInfo::TextHandler handler);
    static void launch(const std::shared_ptr<State> &state, Start start,
                       IPInfo::TextHandler handler);

    std::shared_ptr<State> m_state;
};
