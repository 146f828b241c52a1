#include "ReverseNameLookup.h"

#include "LanScan/LANProperties.h"

#include <pf/Log.h>

#include <system_error>
#include <thread>

namespace {

constexpr const char *kLogCategory = "LANScan";

} // namespace

std::atomic<int> ReverseNameLookup::s_threads {0};

std::shared_ptr<ReverseNameLookup> ReverseNameLookup::start(const std::string &address)
{
    if (++s_threads > kMostThreads) {
        --s_threads;
        pf::log::info(kLogCategory, "%d name look-ups are under way; %s stays unnamed",
                      kMostThreads, address.c_str());
        return nullptr;
    }
    auto lookup = std::make_shared<ReverseNameLookup>();
    try {
        // The thread keeps the look-up alive; its waiter may be long gone.
        std::thread([lookup, address] { lookup->run(address); }).detach();
    } catch (const std::system_error &failure) {
        --s_threads;
        pf::log::warning(kLogCategory, "cannot start a name look-up of %s: %s", address.c_str(),
                         failure.what());
        return nullptr;
    }
    return lookup;
}

void ReverseNameLookup::run(const std::string &address)
{
    auto name = LANProperties::getHostFromIPAddress(address);
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_name = std::move(name);
    }
    m_changed.notify_all();
    --s_threads;
}

std::optional<std::string> ReverseNameLookup::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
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
