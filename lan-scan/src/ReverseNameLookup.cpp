/*
 * Carries out reverse name look-ups on detached threads whose number is capped by a process-wide
 * slot count. A start takes a slot, waiting for one if need be, and hands the look-up to its
 * thread; run stores the name, wakes the waiter and gives the slot back. The thread and the waiter
 * share only the done flag, the abandoned flag and the name, all under one mutex.
 */
#include "ReverseNameLookup.h"

#include "LanScan/LANProperties.h"

#include <pf/Log.h>

#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

constexpr const char *kLogCategory = "LANScan";

// How often a start waiting for a thread looks whether it was cancelled.
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

} // namespace

// Counts the look-up threads in use. Each successful take must be matched by exactly one give, or
// the cap shrinks for the life of the process.
struct ReverseNameLookup::Slots
{
    std::mutex mutex;
    std::condition_variable freed;
    int threads = 0;

    bool take(std::chrono::steady_clock::time_point deadline,
              const std::function<bool()> &cancelled)
    {
        std::unique_lock lock(mutex);
        // The deadline is tested only while no slot is free, so a free one is taken even when the
        // time is already up.
        while (threads >= kMostThreads) {
            if (std::chrono::steady_clock::now() >= deadline || (cancelled && cancelled()))
                return false;
            // Cancelling does not signal this condition, so the wait is cut into short slices to
            // ask again.
            freed.wait_until(lock,
                             std::min(deadline, std::chrono::steady_clock::now() + kCancelCheck));
        }
        ++threads;
        return true;
    }
    void give()
    {
        {
            std::lock_guard lock(mutex);
            --threads;
        }
        freed.notify_one();
    }
};

ReverseNameLookup::Slots &ReverseNameLookup::slots()
{
    // Never destroyed: detached look-up threads give their slot back late.
    static Slots *instance = new Slots;
    return *instance;
}

std::shared_ptr<ReverseNameLookup>
ReverseNameLookup::start(const std::string &address, std::chrono::steady_clock::time_point deadline,
                         const std::function<bool()> &cancelled)
{
    if (!slots().take(deadline, cancelled)) {
        pf::log::info(kLogCategory, "%d name look-ups are under way; %s stays unnamed",
                      kMostThreads, address.c_str());
        return nullptr;
    }
    auto lookup = std::make_shared<ReverseNameLookup>();
    try {
        // The thread keeps the look-up alive; its waiter may be long gone.
        std::thread([lookup, address] { lookup->run(address); }).detach();
    } catch (const std::system_error &failure) {
        // No thread came to be, so run will not return the slot.
        slots().give();
        pf::log::warning(kLogCategory, "cannot start a name look-up of %s: %s", address.c_str(),
                         failure.what());
        return nullptr;
    }
    return lookup;
}

void ReverseNameLookup::run(const std::string &address)
{
    // This thread's resolver state: one try per server, briefly. Taken
    // afresh should the configuration file change meanwhile.
    if (res_init() == 0) {
        _res.retrans = kQuerySeconds;
        _res.retry = 1;
    }
    auto name = LANProperties::getHostFromIPAddress(address);
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_name = std::move(name);
    }
    // The result is published before the slot is returned, so a waiter is not held up by the slot
    // count.
    m_changed.notify_all();
    slots().give();
}

std::optional<std::string> ReverseNameLookup::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The flags are tested before sleeping, so an answer or an abandon that came earlier is not
    // missed. Abandoning wins over a name already stored.
    m_changed.wait_for(lock, timeout, [this] { return m_done || m_abandoned; });
    if (!m_done || m_abandoned)
        return std::nullopt;
    return m_name;
}

void ReverseNameLookup::abandon()
{
    {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }
    m_changed.notify_all();
}
