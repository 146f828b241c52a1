#pragma once

#include "LanScan/BrandDictionary.h"
#include "LanScan/LNDevice.h"
#include "LanScan/LNLANScanOperationMaker.h"
#include "LanScan/LNLANScannerDelegate.h"
#include "LanScan/NetworkCalculator.h"

#include <pf/Error.h>
#include <pf/OperationQueue.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Sweeps the IPv4 subnet of one device: for every host address a ping
// operation, then a MAC operation once the ping has ended, at most 50
// running at once. Reports each device whose MAC address was found,
// progress in half-host steps, and the end of the sweep, all on the main
// queue.
//
// Operations are made as the sweep goes: the queue never holds more than
// the 50 that may run and kOperationsWaiting more, whatever the size of the
// subnet, so that a /16 starts, stops and runs in little time and memory.
//
// A sweep sends through the link that holds the device's address or not at
// all: a start refuses a link that is down, or whose routes would take the
// requests out of another link (SweepLink), with one lanScanDidFailedToScan
// and the reason in lastError(). The link is checked again every
// kLinkCheckInterval while the sweep runs and once more before it is
// reported finished: a link that went down meanwhile ends the sweep the same
// way, as its requests could no longer reach the subnet, or would follow
// another route out. A sweep whose pings this user may not send
// at all (no ICMP socket of either kind) is given up the same way, on the
// main queue, instead of ending "finished" with nothing found.
//
// Every sweep has a generation number. Its operations, completions and
// main-queue reports carry it, and it keeps its own progress counter and
// end flag, so a sweep that a later start replaced reports nothing: not its
// devices, not its progress, not its end. stop() only cancels, and never
// waits on the queue: it cancels the sweep's own operations and keeps any
// more from being made. Running
// operations end by themselves (a ping within its 1 s wait, a name look-up
// at once), and the sweep's Cancelled report comes once the last of its own
// operations has ended, unless a newer sweep has started by then.
//
// Start and stop on the main thread; the accessors may be read anywhere.
class LNLANScanner : public std::enable_shared_from_this<LNLANScanner>
{
public:
    static constexpr int kMaxConcurrentOperations = 50;
    // Operations queued beyond those that may run, so that a slot that
    // frees finds the next one ready.
    static constexpr int kOperationsWaiting = 16;
    // The largest sweep: the hosts of a /16. A wider subnet is cut down to
    // the /16 around the device's address.
    static constexpr std::size_t kMaximumHosts = 65534;
    // How often a running sweep checks its link again.
    static constexpr std::chrono::milliseconds kLinkCheckInterval {1000};
    static constexpr const char *kBrandResourceName = "data";
    static constexpr const char *kBrandResourceType = "plist";

    static std::shared_ptr<LNLANScanner> create(std::weak_ptr<LNLANScannerDelegate> delegate);
    explicit LNLANScanner(std::weak_ptr<LNLANScannerDelegate> delegate);
    ~LNLANScanner();

    void startWithLocalDevice(const LNDevicePtr &device);
    // A sweep of the local machine's subnet (LANProperties::localIPAddress).
    void start();
    void stop();

    std::weak_ptr<LNLANScannerDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LNLANScannerDelegate> delegate);
    bool isScanning() const { return m_isScanning; }
    LNDevicePtr device() const;
    // Every host address of the current sweep (made afresh at each call).
    std::vector<std::string> ipsToPing() const;
    // The number of hosts in the current sweep.
    std::int64_t hostCount() const;
    // Why the last start was refused for the device's link; none for a
    // start that went ahead, or that had no device or subnet to sweep.
    pf::OptError lastError() const;
    // Hosts done in the current sweep, in steps of 0.5.
    float currentHost() const;
    // The vendor table, read on first use (the first host a sweep looks up)
    // rather than when the screen is made: the program's first window
    // should not wait for tens of thousands of names.
    const BrandDictionaryPtr &brandDictionary() const;
    const std::shared_ptr<pf::OperationQueue> &queue() const { return m_queue; }
    void setOperationMaker(std::shared_ptr<LNLANScanOperationMaker> maker);

    // The host addresses a sweep of the device covers, at most kMaximumHosts;
    // nullopt for a missing or invalid address or mask.
    static std::optional<std::vector<std::string>> hostsToSweep(const LNDevice &device);
    // The same hosts as a range, with the mask that bounds them.
    struct SweepRange
    {
        NetworkCalculator::HostRange hosts;
        std::string mask;
    };
    static std::optional<SweepRange> hostRangeToSweep(const LNDevice &device);
    // The vendor table of the bundle resource "data.plist"; nullptr when the
    // resource is missing or unreadable.
    static BrandDictionaryPtr loadBrandDictionary();

private:
    struct Sweep;

    void refuse(const std::shared_ptr<Sweep> &sweep, pf::OptError error);
    void startFeeding(const std::shared_ptr<Sweep> &sweep);
    void adoptLocked(const std::shared_ptr<Sweep> &sweep,
                     const std::shared_ptr<pf::Operation> &operation);
    std::vector<std::shared_ptr<pf::Operation>>
    nextBatchLocked(const std::shared_ptr<Sweep> &sweep);
    std::shared_ptr<pf::Operation> makePing(const std::shared_ptr<Sweep> &sweep,
                                            std::uint32_t host);
    void pingEnded(const std::shared_ptr<Sweep> &sweep, std::uint32_t host);
    void operationLeft(const std::shared_ptr<Sweep> &sweep);
    static bool linkCheckDue(Sweep &sweep);
    // Why the sweep's link no longer serves it; none while it does.
    static pf::OptError linkLost(const Sweep &sweep);
    void reportEnd(const std::shared_ptr<Sweep> &sweep, bool cancelled);
    void reportFound(const std::shared_ptr<Sweep> &sweep, const LNDevicePtr &device);
    void reportProgress(const std::shared_ptr<Sweep> &sweep);
    static void cancel(Sweep &sweep);
    static void giveUp(Sweep &sweep, const pf::Error &error);
    bool isCurrent(const Sweep &sweep) const;
    std::shared_ptr<Sweep> currentSweep() const;

    std::weak_ptr<LNLANScannerDelegate> m_delegate;
    std::atomic<bool> m_isScanning {false};
    mutable std::once_flag m_brandsRead;
    mutable BrandDictionaryPtr m_brandDictionary;
    std::shared_ptr<pf::OperationQueue> m_queue;
    std::shared_ptr<LNLANScanOperationMaker> m_operationMaker;
    std::atomic<std::uint64_t> m_generation {0};
    mutable std::mutex m_mutex; // m_sweep, m_delegate, m_lastError
    std::shared_ptr<Sweep> m_sweep;
    pf::OptError m_lastError;
};
