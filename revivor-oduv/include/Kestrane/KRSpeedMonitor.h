#pragma once

#include "Kestrane/KestraneExport.h"

#include "Kestrane/KRInterfaceManager.h"
#include "Kestrane/KRInterfaceStats.h"

#include <pf/Date.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pf {
class DispatchQueue;
class Timer;
} // namespace pf

// Samples every interface's traffic counters at a fixed interval and keeps,
// per interface, the change since the previous sample scaled to one second:
// the live transfer speeds.
//
// The timer fires on the main run loop in the common modes; each sample is
// taken on a background serial queue of the monitor's own, with a private
// interface manager, and replaces the tables whole, so that the main thread
// reads either the previous complete table or the new one. Stopping or
// restarting drops every sample still under way.
class KESTRANE_EXPORT KRSpeedMonitor : public std::enable_shared_from_this<KRSpeedMonitor>
{
public:
    using StatsTable = std::map<std::string, KRInterfaceStats>;

    // init: samples every 1.0 s.
    static std::shared_ptr<KRSpeedMonitor> create();
    // initWithPollInterval:. A queue may be given for the samples (tests do,
    // to hold samples back); by default the monitor makes a serial queue of
    // background quality.
    static std::shared_ptr<KRSpeedMonitor>
    createWithPollInterval(double seconds,
                           std::shared_ptr<pf::DispatchQueue> sampleQueue = nullptr);
    ~KRSpeedMonitor();

    KRSpeedMonitor(const KRSpeedMonitor &) = delete;
    KRSpeedMonitor &operator=(const KRSpeedMonitor &) = delete;

    // On the main thread. Does nothing while the current timer is valid.
    void startMonitoring();
    // Harmless when not monitoring; the last changes stay readable.
    void stopMonitoring();

    // The timer's action: queues one sample and returns at once.
    void poll(pf::Timer &timer);
    // Takes one sample now, on the calling thread.
    void calculateChanges();
    // Takes the first sample: every interface starts at zero change. Must
    // not be called on the monitor's sample queue.
    void setupIntialStats();

    // The latest per-second change of an interface, or nullopt when the
    // table has none for it.
    std::optional<KRInterfaceStats> changesForInterface(const std::string &bsdName) const;

    // The per-second changes between two readings of absolute counters
    // taken `elapsed` seconds apart: within 10 % of one second the raw
    // change is taken as it stands, otherwise it is scaled by 1 / elapsed.
    // Interfaces only in the later reading start at zero; those gone drop out.
    static StatsTable changesBetween(const StatsTable &earlier, const StatsTable &later,
                                     double elapsed);

    std::shared_ptr<pf::Timer> pollingTimer() const;
    bool active() const;
    void setActive(bool active);
    const std::shared_ptr<KRInterfaceManager> &iManager() const { return m_iManager; }
    std::shared_ptr<const StatsTable> changes() const;
    std::shared_ptr<const StatsTable> oldStats() const;
    pf::Date lastRefreshDate() const;
    double pollInterval() const { return m_pollInterval; }

private:
    KRSpeedMonitor(double pollInterval, std::shared_ptr<pf::DispatchQueue> sampleQueue);
    // A sample of the given run; dropped unless that run is still current.
    void calculateChanges(std::uint64_t generation);
    using IndexTable = std::map<std::string, int>;
    // The counters of every link by name, and each name's link index.
    StatsTable readCounters(IndexTable &indexes);

    const double m_pollInterval;
    const std::shared_ptr<pf::DispatchQueue> m_sampleQueue;
    // Refreshed only on the sample queue, or under m_samplingMutex.
    const std::shared_ptr<KRInterfaceManager> m_iManager;
    std::mutex m_samplingMutex;

    mutable std::mutex m_mutex;
    std::shared_ptr<pf::Timer> m_pollingTimer;
    bool m_active = false;
    std::uint64_t m_generation = 0;
    std::shared_ptr<const StatsTable> m_changes;
    std::shared_ptr<const StatsTable> m_oldStats;
    // The link index behind each name of m_oldStats.
    IndexTable m_oldIndexes;
    pf::Date m_lastRefreshDate;
    // The rate's interval, on a clock that setting the date does not move.
    std::chrono::steady_clock::time_point m_lastRefreshTime;
};
