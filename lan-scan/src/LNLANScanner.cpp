#include "LanScan/LNLANScanner.h"

#include "LanScan/LANProperties.h"
#include "LanScan/NetworkCalculator.h"
#include "LanScan/SweepLink.h"

#include <pf/Bundle.h>
#include <pf/DispatchQueue.h>
#include <pf/Files.h>
#include <pf/IcmpSocket.h>
#include <pf/Log.h>

#include <plist/plist.h>

#include <cstdlib>
#include <unordered_map>

namespace {

constexpr const char *kLogCategory = "LANScan";
constexpr const char *kWidestSweepMask = "255.255.0.0";

} // namespace

void LNLANScannerDelegate::lanScanProgressPinged(float, std::int64_t)
{ }

std::shared_ptr<pf::Operation>
LNLANScanOperationMaker::makePingOperation(const std::string &ipAddress,
                                           PingOperation::Completion result)
{
    return PingOperation::create(ipAddress, std::move(result));
}

std::shared_ptr<pf::Operation>
LNLANScanOperationMaker::makeMACOperation(const std::string &ipAddress,
                                          std::weak_ptr<const BrandDictionary> brands,
                                          MACOperation::Completion result)
{
    return MACOperation::create(ipAddress, std::move(brands), std::move(result));
}

pf::OptError LNLANScanOperationMaker::checkLink(std::uint32_t address, std::uint32_t mask,
                                                const NetworkCalculator::HostRange &hosts)
{
    return SweepLink::check(address, mask, hosts);
}

// One sweep's own state, shared by its operations' completions, which may
// outlive the sweep's time as the current one.
struct LNLANScanner::Sweep
{
    std::uint64_t generation = 0;
    LNDevicePtr device;
    // The maker at the start: its operations are made on worker threads.
    std::shared_ptr<LNLANScanOperationMaker> maker;
    NetworkCalculator::HostRange hosts;
    // The device's address and the mask of the swept range, for the link
    // checks (host byte order).
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    // When the link is next checked, in steady-clock ticks.
    std::atomic<std::chrono::steady_clock::rep> nextLinkCheck {0};
    // Hosts done, counted in half-host steps.
    std::atomic<std::int64_t> halfSteps {0};
    std::atomic<bool> finished {false};

    // Taken briefly, never across a call into the queue (which may be busy
    // starting its threads for a long while): a stop either finds an
    // operation in `live` and cancels it, or keeps it from being made.
    std::mutex mutex;
    bool cancelled = false;
    // Why the sweep was given up, when it was: it then ends as a failure.
    pf::OptError failure;
    std::uint32_t nextHost = 0; // index into hosts of the next ping to make
    std::size_t queued = 0; // operations made and not yet ended
    // The operations made and not yet ended, by address.
    std::unordered_map<const pf::Operation *, std::weak_ptr<pf::Operation>> live;
};

std::shared_ptr<LNLANScanner> LNLANScanner::create(std::weak_ptr<LNLANScannerDelegate> delegate)
{
    return std::make_shared<LNLANScanner>(std::move(delegate));
}

LNLANScanner::LNLANScanner(std::weak_ptr<LNLANScannerDelegate> delegate)
    : m_delegate(std::move(delegate))
    , m_queue(std::make_shared<pf::OperationQueue>())
    , m_operationMaker(std::make_shared<LNLANScanOperationMaker>())
{
    m_queue->setMaxConcurrentOperationCount(kMaxConcurrentOperations);
    m_queue->setName("LNLANScanner");
}

LNLANScanner::~LNLANScanner()
{
    // Nobody is left to hear of the rest of the sweep.
    if (const auto sweep = currentSweep())
        cancel(*sweep);
    m_queue->cancelAllOperations();
}

void LNLANScanner::setDelegate(std::weak_ptr<LNLANScannerDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

void LNLANScanner::setOperationMaker(std::shared_ptr<LNLANScanOperationMaker> maker)
{
    m_operationMaker = maker ? std::move(maker) : std::make_shared<LNLANScanOperationMaker>();
}

LNDevicePtr LNLANScanner::device() const
{
    const auto sweep = currentSweep();
    return sweep ? sweep->device : nullptr;
}

std::vector<std::string> LNLANScanner::ipsToPing() const
{
    std::vector<std::string> addresses;
    if (const auto sweep = currentSweep()) {
        addresses.reserve(sweep->hosts.count);
        for (std::uint32_t i = 0; i < sweep->hosts.count; ++i)
            addresses.push_back(NetworkCalculator::addressText(sweep->hosts.first + i));
    }
    return addresses;
}

std::int64_t LNLANScanner::hostCount() const
{
    const auto sweep = currentSweep();
    return sweep ? std::int64_t(sweep->hosts.count) : 0;
}

pf::OptError LNLANScanner::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

float LNLANScanner::currentHost() const
{
    const auto sweep = currentSweep();
    return sweep ? float(sweep->halfSteps.load()) / 2.0f : 0.0f;
}

std::shared_ptr<LNLANScanner::Sweep> LNLANScanner::currentSweep() const
{
    std::lock_guard lock(m_mutex);
    return m_sweep;
}

bool LNLANScanner::isCurrent(const Sweep &sweep) const
{
    return sweep.generation == m_generation.load();
}

void LNLANScanner::start()
{
    startWithLocalDevice(LANProperties::localIPAddress());
}

void LNLANScanner::startWithLocalDevice(const LNDevicePtr &device)
{
    if (const auto previous = currentSweep(); previous && !previous->finished)
        stop();
    auto sweep = std::make_shared<Sweep>();
    sweep->generation = ++m_generation;
    sweep->device = device;
    sweep->maker = m_operationMaker;
    {
        std::lock_guard lock(m_mutex);
        m_sweep = sweep;
        m_lastError.reset();
    }
    m_isScanning = true;
    const auto range = device ? hostRangeToSweep(*device) : std::nullopt;
    if (!range || range->hosts.count == 0) {
        // Without a device, or with an inactive interface's missing or
        // invalid address, there is nothing to sweep and no end to wait for.
        refuse(sweep, std::nullopt);
        return;
    }
    sweep->hosts = range->hosts;
    sweep->address = NetworkCalculator::addressNumber(*device->ipAddress());
    sweep->mask = NetworkCalculator::addressNumber(range->mask);
    sweep->nextLinkCheck
        = (std::chrono::steady_clock::now() + kLinkCheckInterval).time_since_epoch().count();
    if (auto error = sweep->maker->checkLink(sweep->address, sweep->mask, sweep->hosts)) {
        pf::log::warning(kLogCategory, "no sweep of %s: %s", device->ipAddress()->c_str(),
                         error->domain().c_str());
        refuse(sweep, std::move(error));
        return;
    }
    startFeeding(sweep);
}

void LNLANScanner::refuse(const std::shared_ptr<Sweep> &sweep, pf::OptError error)
{
    sweep->finished = true;
    m_isScanning = false;
    {
        std::lock_guard lock(m_mutex);
        m_lastError = std::move(error);
    }
    if (auto delegate = m_delegate.lock())
        delegate->lanScanDidFailedToScan();
}

// The first operations are made on a worker, not on the calling (main)
// thread: adding them starts the queue's threads, which takes long. A
// worker's threads are in the caller's network namespace, as the queue's
// threads are made by the thread that adds work. The empty operation counts
// as the sweep's own, so a stop before it ran still ends the sweep.
void LNLANScanner::startFeeding(const std::shared_ptr<Sweep> &sweep)
{
    auto starter = std::make_shared<pf::Operation>();
    {
        std::lock_guard lock(sweep->mutex);
        adoptLocked(sweep, starter);
    }
    m_queue->addOperation(starter);
}

// Counts the operation as the sweep's own until its completion block ran;
// that block then ends its time in the sweep.
void LNLANScanner::adoptLocked(const std::shared_ptr<Sweep> &sweep,
                               const std::shared_ptr<pf::Operation> &operation)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    const pf::Operation *key = operation.get();
    auto then = operation->completionBlock();
    operation->setCompletionBlock([weakSelf, sweep, key, then = std::move(then)] {
        {
            std::lock_guard lock(sweep->mutex);
            sweep->live.erase(key);
        }
        if (then)
            then();
        if (const auto self = weakSelf.lock())
            self->operationLeft(sweep);
    });
    sweep->live.emplace(key, operation);
    ++sweep->queued;
}

std::vector<std::shared_ptr<pf::Operation>>
LNLANScanner::nextBatchLocked(const std::shared_ptr<Sweep> &sweep)
{
    const std::size_t room = kMaxConcurrentOperations + kOperationsWaiting;
    std::vector<std::shared_ptr<pf::Operation>> pings;
    while (!sweep->cancelled && sweep->nextHost < sweep->hosts.count && sweep->queued < room) {
        pings.push_back(makePing(sweep, sweep->hosts.first + sweep->nextHost++));
        adoptLocked(sweep, pings.back());
    }
    return pings;
}

std::shared_ptr<pf::Operation> LNLANScanner::makePing(const std::shared_ptr<Sweep> &sweep,
                                                      std::uint32_t host)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    auto ping = sweep->maker->makePingOperation(
        NetworkCalculator::addressText(host),
        [weakSelf, sweep](const pf::OptError &error, const std::string &) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            sweep->halfSteps += 1;
            if (error && pf::IcmpSocket::isPermissionError(*error))
                giveUp(*sweep, *error);
        });
    ping->setCompletionBlock([weakSelf, sweep, host] {
        if (const auto self = weakSelf.lock())
            self->pingEnded(sweep, host);
    });
    return ping;
}

// The host's MAC operation follows its ping (the ping's place in the sweep
// is given up only after the MAC operation took one); a host whose ping was
// cancelled is not looked up.
void LNLANScanner::pingEnded(const std::shared_ptr<Sweep> &sweep, std::uint32_t host)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    // Read before the sweep's lock: the first read takes a while.
    const BrandDictionaryPtr &brands = brandDictionary();
    std::shared_ptr<pf::Operation> mac;
    {
        std::lock_guard lock(sweep->mutex);
        if (sweep->cancelled)
            return;
        mac = sweep->maker->makeMACOperation(NetworkCalculator::addressText(host), brands,
                                             [weakSelf, sweep](const pf::OptError &error,
                                                               const std::string &,
                                                               const LNDevicePtr &device) {
                                                 const auto self = weakSelf.lock();
                                                 if (!self)
                                                     return;
                                                 sweep->halfSteps += 1;
                                                 if (!error)
                                                     self->reportFound(sweep, device);
                                                 self->reportProgress(sweep);
                                             });
        adoptLocked(sweep, mac);
    }
    m_queue->addOperation(mac);
}

// One of the sweep's operations has ended for good: the next ones take its
// place, added to the queue outside the sweep's lock.
void LNLANScanner::operationLeft(const std::shared_ptr<Sweep> &sweep)
{
    if (linkCheckDue(*sweep)) {
        if (auto error = linkLost(*sweep))
            giveUp(*sweep, *error);
    }
    std::vector<std::shared_ptr<pf::Operation>> batch;
    bool ended = false;
    bool cancelled = false;
    {
        std::lock_guard lock(sweep->mutex);
        --sweep->queued;
        batch = nextBatchLocked(sweep);
        cancelled = sweep->cancelled;
        ended = sweep->queued == 0 && (cancelled || sweep->nextHost >= sweep->hosts.count);
    }
    // One batch: the queue takes its lock once, not once per operation.
    if (!batch.empty())
        m_queue->addOperations(batch, false);
    if (ended)
        reportEnd(sweep, cancelled);
}

void LNLANScanner::reportFound(const std::shared_ptr<Sweep> &sweep, const LNDevicePtr &device)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    pf::DispatchQueue::main()->async([weakSelf, sweep, device] {
        const auto self = weakSelf.lock();
        if (!self || !self->isCurrent(*sweep))
            return;
        if (auto delegate = self->m_delegate.lock())
            delegate->lanScanDidFindNewDevice(device);
    });
}

void LNLANScanner::reportProgress(const std::shared_ptr<Sweep> &sweep)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    pf::DispatchQueue::main()->async([weakSelf, sweep] {
        const auto self = weakSelf.lock();
        if (!self || !self->isCurrent(*sweep))
            return;
        if (auto delegate = self->m_delegate.lock())
            delegate->lanScanProgressPinged(float(sweep->halfSteps.load()) / 2.0f,
                                            std::int64_t(sweep->hosts.count));
    });
}

void LNLANScanner::reportEnd(const std::shared_ptr<Sweep> &sweep, bool cancelled)
{
    if (sweep->finished.exchange(true))
        return;
    const std::int32_t status = cancelled ? LNLANScanStatusCancelled : LNLANScanStatusFinished;
    if (!isCurrent(*sweep)) {
        pf::log::debug(kLogCategory, "a replaced sweep ended; its end is not reported");
        return;
    }
    pf::OptError failure;
    {
        std::lock_guard lock(sweep->mutex);
        failure = sweep->failure;
    }
    // Hosts asked after the link went down since the last check could not
    // be reached: the sweep did not cover its subnet.
    if (!cancelled && !failure)
        failure = linkLost(*sweep);
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    pf::DispatchQueue::main()->async([weakSelf, sweep, status, failure] {
        const auto self = weakSelf.lock();
        if (!self || !self->isCurrent(*sweep))
            return;
        self->m_isScanning = false;
        if (failure) {
            {
                std::lock_guard lock(self->m_mutex);
                self->m_lastError = failure;
            }
            if (auto delegate = self->m_delegate.lock())
                delegate->lanScanDidFailedToScan();
            return;
        }
        if (auto delegate = self->m_delegate.lock())
            delegate->lanScanDidFinishScanningWithStatus(status);
    });
}

// One worker at a time takes each check that falls due.
bool LNLANScanner::linkCheckDue(Sweep &sweep)
{
    const auto now = std::chrono::steady_clock::now();
    auto due = sweep.nextLinkCheck.load();
    if (now.time_since_epoch().count() < due)
        return false;
    const auto next = (now + kLinkCheckInterval).time_since_epoch().count();
    return sweep.nextLinkCheck.compare_exchange_strong(due, next);
}

pf::OptError LNLANScanner::linkLost(const Sweep &sweep)
{
    auto error = sweep.maker->checkLink(sweep.address, sweep.mask, sweep.hosts);
    if (error)
        pf::log::warning(kLogCategory, "the sweep of %s cannot go on: %s",
                         NetworkCalculator::addressText(sweep.address).c_str(),
                         error->domain().c_str());
    return error;
}

// Never waits on the queue: it may be busy starting threads for the
// sweep's first batch. The sweep's own operations are cancelled directly
// (an operation that is ready already touches no queue lock when
// cancelled), and any made later see the flag and are not made at all.
void LNLANScanner::stop()
{
    if (const auto sweep = currentSweep())
        cancel(*sweep);
    m_isScanning = false;
}

// This user may send no ping at all: nothing would fill the neighbour table,
// and the sweep would end "finished" having found nothing. A sweep the user
// stopped ends cancelled, whatever its last operations still run into.
void LNLANScanner::giveUp(Sweep &sweep, const pf::Error &error)
{
    {
        std::lock_guard lock(sweep.mutex);
        if (sweep.failure || sweep.cancelled)
            return;
        sweep.failure = error;
    }
    cancel(sweep);
}

void LNLANScanner::cancel(Sweep &sweep)
{
    std::vector<std::shared_ptr<pf::Operation>> operations;
    {
        std::lock_guard lock(sweep.mutex);
        sweep.cancelled = true;
        operations.reserve(sweep.live.size());
        for (const auto &[key, operation] : sweep.live)
            if (auto held = operation.lock())
                operations.push_back(std::move(held));
    }
    for (const auto &operation : operations)
        operation->cancel();
}

std::optional<LNLANScanner::SweepRange> LNLANScanner::hostRangeToSweep(const LNDevice &device)
{
    if (!device.ipAddress() || !device.subnetMask()
        || !NetworkCalculator::isValidIPAddress(*device.ipAddress())
        || !NetworkCalculator::isValidIPAddress(*device.subnetMask()))
        return std::nullopt;
    const std::string &address = *device.ipAddress();
    std::string mask = *device.subnetMask();
    auto range = NetworkCalculator::hostRange(address, mask);
    if (range && range->count > kMaximumHosts) {
        pf::log::info(kLogCategory,
                      "the subnet of %s with mask %s holds %u hosts; sweeping the %zu of its "
                      "/16 only",
                      address.c_str(), mask.c_str(), range->count, kMaximumHosts);
        mask = kWidestSweepMask;
        range = NetworkCalculator::hostRange(address, mask);
    }
    if (!range)
        return std::nullopt;
    return SweepRange {*range, mask};
}

std::optional<std::vector<std::string>> LNLANScanner::hostsToSweep(const LNDevice &device)
{
    const auto range = hostRangeToSweep(device);
    if (!range)
        return std::nullopt;
    std::vector<std::string> hosts;
    hosts.reserve(range->hosts.count);
    for (std::uint32_t i = 0; i < range->hosts.count; ++i)
        hosts.push_back(NetworkCalculator::addressText(range->hosts.first + i));
    return hosts;
}

const BrandDictionaryPtr &LNLANScanner::brandDictionary() const
{
    std::call_once(m_brandsRead, [this] { m_brandDictionary = loadBrandDictionary(); });
    return m_brandDictionary;
}

BrandDictionaryPtr LNLANScanner::loadBrandDictionary()
{
    const auto path
        = pf::Bundle::mainBundle().pathForResource(kBrandResourceName, kBrandResourceType);
    if (!path) {
        pf::log::warning(kLogCategory, "no vendor table (%s.%s) in %s", kBrandResourceName,
                         kBrandResourceType, pf::Bundle::mainBundle().resourceDirectory().c_str());
        return nullptr;
    }
    pf::OptError error;
    const auto bytes = pf::files::readFile(*path, &error);
    // Read straight into a hash table: tens of thousands of keys.
    plist_t root = nullptr;
    if (bytes)
        plist_from_memory(reinterpret_cast<const char *>(bytes->data()),
                          static_cast<uint32_t>(bytes->size()), &root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) {
        pf::log::warning(kLogCategory, "cannot read the vendor table %s: %s", path->c_str(),
                         error ? error->localizedDescription().c_str() : "not a dictionary");
        if (root)
            plist_free(root);
        return nullptr;
    }
    auto brands = std::make_shared<BrandDictionary>();
    brands->reserve(plist_dict_get_size(root));
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    for (;;) {
        char *key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(root, iterator, &key, &item);
        if (!key)
            break;
        if (item && plist_get_node_type(item) == PLIST_STRING) {
            char *name = nullptr;
            plist_get_string_val(item, &name);
            if (name)
                brands->emplace(key, name);
            std::free(name);
        }
        std::free(key);
    }
    std::free(iterator);
    plist_free(root);
    return brands;
}
