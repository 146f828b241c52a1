/*
 * Samples the counters of the network interfaces on a repeating timer and publishes the change per
 * second for each interface name. A tick on the main run loop only queues work; the sample queue
 * reads the counters, compares them with the previous reading and swaps in new tables.
 * m_samplingMutex keeps samples apart and is taken before m_mutex, which guards the published
 * fields and is not held while counters are read. A generation number, raised by each start that
 * sets a timer and by each stop, lets samples queued under an earlier run drop out.
 */
#include "Kestrane/KRSpeedMonitor.h"

#include <pf/DispatchQueue.h>
#include <pf/RunLoop.h>
#include <pf/Timer.h>

#include <cmath>

namespace {

constexpr double kDefaultPollInterval = 1.0;
// Within this distance of one second the raw change counts as per second.
constexpr double kScalingTolerance = 0.1;

} // namespace

std::shared_ptr<KRSpeedMonitor> KRSpeedMonitor::create()
{
    return createWithPollInterval(kDefaultPollInterval);
}

std::shared_ptr<KRSpeedMonitor>
KRSpeedMonitor::createWithPollInterval(double seconds,
                                       std::shared_ptr<pf::DispatchQueue> sampleQueue)
{
    // Samplers rely on running one after another, so the default queue is serial.
    if (!sampleQueue) {
        sampleQueue = pf::DispatchQueue::create("com.kestrane.speedmonitor.samples",
                                                pf::DispatchQueue::Kind::Serial,
                                                pf::DispatchQueue::QualityOfService::Background);
    }
    return std::shared_ptr<KRSpeedMonitor>(new KRSpeedMonitor(seconds, std::move(sampleQueue)));
}

KRSpeedMonitor::KRSpeedMonitor(double pollInterval, std::shared_ptr<pf::DispatchQueue> sampleQueue)
    : m_pollInterval(pollInterval)
    , m_sampleQueue(std::move(sampleQueue))
    , m_iManager(std::make_shared<KRInterfaceManager>())
    , m_changes(std::make_shared<const StatsTable>())
{ }

KRSpeedMonitor::~KRSpeedMonitor()
{
    stopMonitoring();
}

void KRSpeedMonitor::startMonitoring()
{
    {
        std::lock_guard lock(m_mutex);
        // A second start while the timer is still valid changes nothing, so the baseline and
        // generation of the current run are kept.
        if (m_pollingTimer && m_pollingTimer->isValid())
            return;
    }
    // The timer holds the monitor until it is invalidated.
    std::shared_ptr<KRSpeedMonitor> self = shared_from_this();
    auto timer
        = pf::Timer::create(m_pollInterval, true, [self](pf::Timer &timer) { self->poll(timer); });
    {
        std::lock_guard lock(m_mutex);
        m_pollingTimer = timer;
        // Samples of an earlier run that are still under way are dropped.
        ++m_generation;
    }
    pf::RunLoop::main()->addSource(timer, pf::kRunLoopCommonModes);
    // The baseline comes after the generation was raised: older samples still queued run first,
    // see a stale number and leave the tables alone. Active is set only once the baseline is
    // stored.
    setupIntialStats();
    setActive(true);
}

void KRSpeedMonitor::stopMonitoring()
{
    std::shared_ptr<pf::Timer> timer;
    {
        std::lock_guard lock(m_mutex);
        // The move leaves m_pollingTimer null, so a repeated stop finds no timer to invalidate.
        timer = std::move(m_pollingTimer);
        m_active = false;
        ++m_generation;
    }
    // Done outside the lock, because invalidating can release the timer's hold on the monitor, and
    // the destructor would lock m_mutex again through this method.
    if (timer)
        timer->invalidate();
}

void KRSpeedMonitor::poll(pf::Timer &)
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        // The number is taken at the tick and not when the sample runs, so a stop in between makes
        // the sample stale.
        generation = m_generation;
    }
    std::shared_ptr<KRSpeedMonitor> self = shared_from_this();
    m_sampleQueue->async([self, generation] { self->calculateChanges(generation); });
}

// Refreshes the shared manager, so both callers hold m_samplingMutex. Pass an empty index table:
// emplace keeps an entry that is already there, which also means the first of two interfaces with
// the same name wins.
KRSpeedMonitor::StatsTable KRSpeedMonitor::readCounters(IndexTable &indexes)
{
    m_iManager->refresh();
    StatsTable counters;
    for (const auto &interface : m_iManager->allInterfaces()) {
        counters.emplace(*interface->bsdName(), interface->stats());
        indexes.emplace(*interface->bsdName(), interface->linkIndex());
    }
    return counters;
}

void KRSpeedMonitor::setupIntialStats()
{
    // On the sample queue, so it never refreshes the manager while a sample
    // does, and any sample queued before it goes first.
    m_sampleQueue->sync([this] {
        std::lock_guard sampling(m_samplingMutex);
        IndexTable indexes;
        auto counters = std::make_shared<const StatsTable>(readCounters(indexes));
        // Interfaces known at the start get an entry of default stats, so changesForInterface
        // finds them before the first sample has been taken.
        auto zeros = std::make_shared<StatsTable>();
        for (const auto &[name, stats] : *counters)
            zeros->emplace(name, KRInterfaceStats());
        const pf::Date now = pf::Date::now();
        const auto time = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        m_oldStats = std::move(counters);
        m_oldIndexes = std::move(indexes);
        m_changes = std::move(zeros);
        m_lastRefreshDate = now;
        m_lastRefreshTime = time;
    });
}

// Samples at once under the current generation, so it also works when no timer is running.
void KRSpeedMonitor::calculateChanges()
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_mutex);
        generation = m_generation;
    }
    calculateChanges(generation);
}

void KRSpeedMonitor::calculateChanges(std::uint64_t generation)
{
    std::lock_guard sampling(m_samplingMutex);
    {
        std::lock_guard lock(m_mutex);
        // A cheap early exit that spares a stale sample the refresh; the check after the reading
        // is still needed, since a stop can arrive meanwhile.
        if (generation != m_generation)
            return;
    }
    IndexTable indexes;
    StatsTable counters = readCounters(indexes);
    const pf::Date now = pf::Date::now();
    // Elapsed time comes from the steady clock, which a change of the wall clock does not disturb;
    // the date is only kept for lastRefreshDate.
    const auto time = std::chrono::steady_clock::now();

    std::lock_guard lock(m_mutex);
    // Stopped or restarted while this sample was being taken.
    if (generation != m_generation)
        return;
    const double elapsed = std::chrono::duration<double>(time - m_lastRefreshTime).count();
    if (elapsed > 0) {
        StatsTable earlier = m_oldStats ? *m_oldStats : StatsTable();
        // A name that another link has taken since (a rename, a link made
        // anew) belongs to a new interface: its counters are not the old
        // link's, and their difference is no traffic.
        for (const auto &[name, index] : indexes) {
            // For example, a name with index 3 before and 7 now loses its earlier entry, and
            // changesBetween then treats it as seen for the first time.
            const auto before = m_oldIndexes.find(name);
            if (before != m_oldIndexes.end() && before->second != index)
                earlier.erase(name);
        }
        auto changes
            = std::make_shared<const StatsTable>(changesBetween(earlier, counters, elapsed));
        // Tables are replaced and not edited, so a reader that already holds one keeps a
        // consistent snapshot.
        m_oldStats = std::make_shared<const StatsTable>(std::move(counters));
        m_oldIndexes = std::move(indexes);
        m_changes = std::move(changes);
    }
    m_lastRefreshDate = now;
    m_lastRefreshTime = time;
}

KRSpeedMonitor::StatsTable KRSpeedMonitor::changesBetween(const StatsTable &earlier,
                                                          const StatsTable &later, double elapsed)
{
    // Needs elapsed above zero, which the caller checks; multiply refuses a factor that is not
    // positive.
    const double factor = 1.0 / elapsed;
    // The tolerance applies to the factor, so roughly 0.91 to 1.11 seconds goes unscaled. After 2
    // seconds the factor is 0.5 and 1000 bytes become 500; after 1.05 seconds it is about 0.95 and
    // 1000 stays 1000.
    const bool scale = std::fabs(1.0 - factor) > kScalingTolerance;
    StatsTable changes;
    // Walking the later table drops interfaces that have vanished, and new ones enter with no
    // increment.
    for (const auto &[name, stats] : later) {
        const auto previous = earlier.find(name);
        KRInterfaceStats change = stats.incrementSinceStats(
            previous == earlier.end() ? std::nullopt : std::optional(previous->second));
        if (scale)
            change.multiply(factor);
        changes.emplace(name, change);
    }
    return changes;
}

std::optional<KRInterfaceStats>
KRSpeedMonitor::changesForInterface(const std::string &bsdName) const
{
    std::shared_ptr<const StatsTable> table = changes();
    const auto found = table->find(bsdName);
    if (found == table->end())
        return std::nullopt;
    return found->second;
}

std::shared_ptr<pf::Timer> KRSpeedMonitor::pollingTimer() const
{
    std::lock_guard lock(m_mutex);
    return m_pollingTimer;
}

bool KRSpeedMonitor::active() const
{
    std::lock_guard lock(m_mutex);
    return m_active;
}

void KRSpeedMonitor::setActive(bool active)
{
    std::lock_guard lock(m_mutex);
    m_active = active;
}

std::shared_ptr<const KRSpeedMonitor::StatsTable> KRSpeedMonitor::changes() const
{
    std::lock_guard lock(m_mutex);
    return m_changes;
}

std::shared_ptr<const KRSpeedMonitor::StatsTable> KRSpeedMonitor::oldStats() const
{
    std::lock_guard lock(m_mutex);
    return m_oldStats;
}

pf::Date KRSpeedMonitor::lastRefreshDate() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRefreshDate;
}
