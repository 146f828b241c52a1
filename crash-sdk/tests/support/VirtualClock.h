/*
 * Stands in for a network client's retry timer, so that tests see the requested delays without
 * sitting through them. The scheduler captures this object by address, so the clock must outlive
 * each use of it.
 */
#pragma once

#include "Trellis/TRLNetworkClient.h"

#include "pf/DispatchQueue.h"

#include <mutex>
#include <vector>

// Virtual time for retries: every wait is recorded and, unless held, the
// retry starts at once.
class VirtualClock
{
public:
    explicit VirtualClock(bool hold = false) : m_hold(hold) { }

    TRLNetworkClient::Scheduler scheduler()
    {
        return [this](double seconds, TRLNetworkClient::Block block) {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(seconds);
            if (m_hold)
                m_held.push_back(std::move(block));
            else
                pf::DispatchQueue::global()->async(std::move(block));
        };
    }
    std::vector<double> waits()
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    void runHeld()
    {
        std::vector<TRLNetworkClient::Block> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        // Run with the mutex released: a block that schedules another wait takes it again. Blocks
        // held meanwhile stay for the next call.
        for (auto &block : held)
            block();
    }

private:
    const bool m_hold;
    std::mutex m_mutex;
    std::vector<double> m_waits;
    std::vector<TRLNetworkClient::Block> m_held;
};
