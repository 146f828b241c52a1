#pragma once

#include <LanScan/LNLANScanOperationMaker.h>
#include <LanScan/SweepLink.h>

#include <pf/IcmpSocket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

// Stand-ins for the two operations of a sweep: they answer at once, fail at
// once, hold their worker thread until the gate opens (at most 10 s), or
// find that this user may not ping (Refused).
class FakeOperationMaker : public LNLANScanOperationMaker
{
public:
    enum class Mode { Instant, Failing, Blocking, Refused };

    explicit FakeOperationMaker(Mode mode, std::set<std::string> present = {})
        : m_mode(mode), m_present(std::move(present))
    { }

    std::shared_ptr<pf::Operation> makePingOperation(const std::string &ipAddress,
                                                     PingOperation::Completion result) override
    {
        ++made;
        return std::make_shared<Fake>(this, [ipAddress, result, this] {
            pf::OptError error;
            if (m_mode == Mode::Failing)
                error
                    = pf::Error(PingOperation::kPingTimeoutDomain, PingOperation::kPingTimeoutCode);
            else if (m_mode == Mode::Refused)
                error = pf::IcmpSocket::permissionError(EPERM);
            if (result)
                result(error, ipAddress);
        });
    }

    std::shared_ptr<pf::Operation> makeMACOperation(const std::string &ipAddress,
                                                    std::weak_ptr<const BrandDictionary>,
                                                    MACOperation::Completion result) override
    {
        ++made;
        return std::make_shared<Fake>(this, [ipAddress, result, this] {
            auto device = std::make_shared<LNDevice>();
            device->setIpAddress(ipAddress);
            pf::OptError error;
            if (m_mode != Mode::Failing && m_present.count(ipAddress))
                device->setMacAddress("02:00:00:00:00:01");
            else
                error = pf::Error(MACOperation::kMacNotFoundDomain, MACOperation::kMacNotFoundCode);
            if (result)
                result(error, ipAddress, device);
        });
    }

    // Fakes send nothing: any link will do, until the test takes it away.
    pf::OptError checkLink(std::uint32_t, std::uint32_t,
                           const NetworkCalculator::HostRange &) override
    {
        if (linkGone)
            return pf::Error("The interface en0 is down", SweepLink::kLinkDownCode);
        return std::nullopt;
    }

    void openGate()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    // Operations made whose work has not ended yet.
    int unfinished() const
    {
        const int madeSoFar = made;
        return madeSoFar - ended;
    }

    std::atomic<bool> linkGone {false};
    std::atomic<int> made {0};
    std::atomic<int> running {0};
    std::atomic<int> ended {0};
    // Operations that did their work (sent, for a real one): not cancelled
    // when it came to it.
    std::atomic<int> worked {0};

private:
    class Fake : public pf::Operation
    {
    public:
        Fake(FakeOperationMaker *maker, std::function<void()> work)
            : m_maker(maker), m_work(std::move(work))
        { }

    protected:
        void main() override
        {
            ++m_maker->running;
            if (m_maker->m_mode == Mode::Blocking)
                m_maker->waitForGate();
            // Cancelled while running: end without a word, as the real ones do.
            if (!isCancelled()) {
                ++m_maker->worked;
                m_work();
            }
            --m_maker->running;
            ++m_maker->ended;
        }

    private:
        FakeOperationMaker *m_maker;
        std::function<void()> m_work;
    };

    void waitForGate()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }

    const Mode m_mode;
    const std::set<std::string> m_present;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};
