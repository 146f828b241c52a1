#include "LanScan/LNLANScanner.h"

#include "LanScan/LANProperties.h"
#include "LanScan/NetworkCalculator.h"

#include <pf/Bundle.h>
#include <pf/DispatchQueue.h>
#include <pf/Files.h>
#include <pf/Log.h>

#include <plist/plist.h>

#include <cstdlib>

namespace {

constexpr const char *kLogCategory = "LANScan";
constexpr const char *kWidestSweepMask = "255.255.0.0";

std::uint32_t toNumber(const NetworkCalculator::BitArray &bits)
{
    std::uint32_t value = 0;
    for (int bit : bits)
        value = (value << 1) | (bit == 1 ? 1u : 0u);
    return value;
}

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

// One sweep's own state, shared by its operations' completions, which may
// outlive the sweep's time as the current one.
struct LNLANScanner::Sweep
{
    std::uint64_t generation = 0;
    LNDevicePtr device;
    std::vector<std::string> ipsToPing;
    // Hosts done, counted in half-host steps.
    std::atomic<std::int64_t> halfSteps {0};
    std::atomic<std::size_t> operationsLeft {0};
    std::atomic<bool> finished {false};
    std::atomic<bool> cancelled {false};
};

std::shared_ptr<LNLANScanner> LNLANScanner::create(std::weak_ptr<LNLANScannerDelegate> delegate)
{
    return std::make_shared<LNLANScanner>(std::move(delegate));
}

LNLANScanner::LNLANScanner(std::weak_ptr<LNLANScannerDelegate> delegate)
    : m_delegate(std::move(delegate))
    , m_brandDictionary(loadBrandDictionary())
    , m_queue(std::make_shared<pf::OperationQueue>())
    , m_operationMaker(std::make_shared<LNLANScanOperationMaker>())
{
    m_queue->setMaxConcurrentOperationCount(kMaxConcurrentOperations);
    m_queue->setName("LNLANScanner");
}

LNLANScanner::~LNLANScanner()
{
    // Nobody is left to hear of the rest of the sweep.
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
    const auto sweep = currentSweep();
    return sweep ? sweep->ipsToPing : std::vector<std::string>();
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
    {
        std::lock_guard lock(m_mutex);
        m_sweep = sweep;
    }
    m_isScanning = true;
    const auto hosts = device ? hostsToSweep(*device) : std::nullopt;
    if (!hosts || hosts->empty()) {
        // Without a device, or with an inactive interface's missing or
        // invalid address, there is nothing to sweep and no end to wait for.
        sweep->finished = true;
        m_isScanning = false;
        if (auto delegate = m_delegate.lock())
            delegate->lanScanDidFailedToScan();
        return;
    }
    sweep->ipsToPing = *hosts;
    queueOperations(sweep);
}

void LNLANScanner::queueOperations(const std::shared_ptr<Sweep> &sweep)
{
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    sweep->operationsLeft = 2 * sweep->ipsToPing.size();
    // Operations that fail at once must not let the sweep's count reach
    // zero before the last of them has been added.
    m_queue->setSuspended(true);
    for (const std::string &address : sweep->ipsToPing) {
        auto ping = m_operationMaker->makePingOperation(
            address, [weakSelf, sweep](const pf::OptError &, const std::string &) {
                if (weakSelf.lock())
                    sweep->halfSteps += 1;
            });
        auto mac = m_operationMaker->makeMACOperation(address, m_brandDictionary,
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
        mac->addDependency(ping);
        const auto ended = [weakSelf, sweep] {
            if (const auto self = weakSelf.lock())
                self->operationEnded(sweep);
        };
        ping->setCompletionBlock(ended);
        mac->setCompletionBlock(ended);
        m_queue->addOperation(ping);
        m_queue->addOperation(mac);
    }
    m_queue->setSuspended(false);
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
                                            std::int64_t(sweep->ipsToPing.size()));
    });
}

void LNLANScanner::operationEnded(const std::shared_ptr<Sweep> &sweep)
{
    if (--sweep->operationsLeft != 0 || sweep->finished.exchange(true))
        return;
    const std::int32_t status
        = sweep->cancelled ? LNLANScanStatusCancelled : LNLANScanStatusFinished;
    if (!isCurrent(*sweep)) {
        pf::log::debug(kLogCategory, "a replaced sweep ended; its end is not reported");
        return;
    }
    const std::weak_ptr<LNLANScanner> weakSelf = weak_from_this();
    pf::DispatchQueue::main()->async([weakSelf, sweep, status] {
        const auto self = weakSelf.lock();
        if (!self || !self->isCurrent(*sweep))
            return;
        self->m_isScanning = false;
        if (auto delegate = self->m_delegate.lock())
            delegate->lanScanDidFinishScanningWithStatus(status);
    });
}

void LNLANScanner::stop()
{
    if (const auto sweep = currentSweep())
        sweep->cancelled = true;
    m_queue->cancelAllOperations();
    m_isScanning = false;
}

std::optional<std::vector<std::string>> LNLANScanner::hostsToSweep(const LNDevice &device)
{
    if (!device.ipAddress() || !device.subnetMask()
        || !NetworkCalculator::isValidIPAddress(*device.ipAddress())
        || !NetworkCalculator::isValidIPAddress(*device.subnetMask()))
        return std::nullopt;
    const std::string &address = *device.ipAddress();
    std::string mask = *device.subnetMask();
    const auto addressBits = NetworkCalculator::ipToBinary(address);
    const auto maskBits = NetworkCalculator::ipToBinary(mask);
    const std::uint32_t first
        = toNumber(NetworkCalculator::firstIPToPingForIPAddress(addressBits, maskBits));
    const std::uint32_t last
        = toNumber(NetworkCalculator::lastIPToPingForIPAddress(addressBits, maskBits));
    if (last >= first && std::uint64_t(last) - first + 1 > kMaximumHosts) {
        pf::log::info(kLogCategory,
                      "the subnet of %s with mask %s holds %llu hosts; sweeping the %zu of its "
                      "/16 only",
                      address.c_str(), mask.c_str(),
                      static_cast<unsigned long long>(std::uint64_t(last) - first + 1),
                      kMaximumHosts);
        mask = kWidestSweepMask;
    }
    return NetworkCalculator::getAllHostsForIP(address, mask);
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
