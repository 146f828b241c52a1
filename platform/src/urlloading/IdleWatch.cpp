#include "IdleWatch.h"

#include "CurlMultiEngine.h"

namespace pf {

void IdleWatch::arm(CurlTransfer *transfer, std::int64_t deadline)
{
    auto [entry, added] = m_entries.try_emplace(transfer);
    if (!added)
        m_deadlines.erase(entry->second);
    entry->second = m_deadlines.emplace(deadline, transfer);
    // Only ever brought forward here: every transfer arms a deadline later
    // than the last one's, and moving the source's time costs more than the
    // rest of an arm. A time left behind that comes before any deadline
    // makes one early turn, which sets the right time again.
    const std::int64_t due = dueTime();
    if (due == kNotDue || deadline < due)
        setDueTime(deadline);
}

void IdleWatch::disarm(CurlTransfer *transfer)
{
    auto entry = m_entries.find(transfer);
    if (entry == m_entries.end())
        return;
    m_deadlines.erase(entry->second);
    m_entries.erase(entry);
}

void IdleWatch::perform(unsigned events)
{
    if (events & Due) {
        const std::int64_t now = monotonicNow();
        // Taken one at a time: a transfer told may arm again, or end others.
        while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
            CurlTransfer *transfer = m_deadlines.begin()->second;
            m_entries.erase(transfer);
            m_deadlines.erase(m_deadlines.begin());
            transfer->idleDeadlinePassed();
        }
    }
    updateDueTime();
}

void IdleWatch::updateDueTime()
{
    const std::int64_t due = m_deadlines.empty() ? kNotDue : m_deadlines.begin()->first;
    if (dueTime() != due)
        setDueTime(due);
}

} // namespace pf
