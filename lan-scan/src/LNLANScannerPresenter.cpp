/*
 * Runs network sweeps for a screen and publishes the running flag, the progress and the found
 * devices with change notices to observers. startNetworkScan() empties the lists and starts the
 * scanner, whose callbacks then add devices, move the progress and end the scan. Devices are kept
 * in a working list, whose positions stay fixed during a scan, and in a published copy sorted by
 * address. The indexes hold working-list positions, so addEntry() and removeEntry() have to change
 * them together with the published list.
 */
#include "LanScan/LNLANScannerPresenter.h"

#include "LanScan/LANProperties.h"

#include <pf/Strings.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

constexpr const char *kConnectedDevicesKey = "connectedDevices";
constexpr const char *kProgressValueKey = "progressValue";
constexpr const char *kIsScanRunningKey = "isScanRunning";

} // namespace

std::shared_ptr<LNLANScannerPresenter>
LNLANScannerPresenter::create(std::weak_ptr<LNLANScannerPresenterDelegate> delegate)
{
    auto presenter = std::make_shared<LNLANScannerPresenter>(std::move(delegate));
    // Made here and not in the constructor, because the scanner takes a weak pointer to the
    // presenter and that exists only once a shared_ptr owns it.
    presenter->m_lanScanner
        = LNLANScanner::create(std::static_pointer_cast<LNLANScannerDelegate>(presenter));
    return presenter;
}

LNLANScannerPresenter::LNLANScannerPresenter(std::weak_ptr<LNLANScannerPresenterDelegate> delegate)
    : m_delegate(std::move(delegate))
{
    setValueGetter(kConnectedDevicesKey, [this] { return std::any(m_connectedDevices); });
    setValueGetter(kProgressValueKey, [this] { return std::any(m_progressValue); });
    setValueGetter(kIsScanRunningKey, [this] { return std::any(m_isScanRunning); });
}

LNLANScannerPresenter::~LNLANScannerPresenter() = default;

void LNLANScannerPresenter::setDelegate(std::weak_ptr<LNLANScannerPresenterDelegate> delegate)
{
    m_delegate = std::move(delegate);
}

void LNLANScannerPresenter::setConnectedDevices(std::optional<DeviceList> devices)
{
    willChangeValueForKey(kConnectedDevicesKey);
    m_connectedDevices = std::move(devices);
    didChangeValueForKey(kConnectedDevicesKey);
}

void LNLANScannerPresenter::setProgressValue(float value)
{
    willChangeValueForKey(kProgressValueKey);
    m_progressValue = value;
    didChangeValueForKey(kProgressValueKey);
}

void LNLANScannerPresenter::setIsScanRunning(bool running)
{
    willChangeValueForKey(kIsScanRunningKey);
    m_isScanRunning = running;
    didChangeValueForKey(kIsScanRunningKey);
}

void LNLANScannerPresenter::startNetworkScan()
{
    // Set before the scanner starts: without a usable device it reports the failure from inside
    // startWithLocalDevice(), and setting the flag afterwards would leave it on with no scan
    // running.
    setIsScanRunning(true);
    m_connectedDevicesMutable = DeviceList();
    clearIndexes();
    setConnectedDevices(m_connectedDevicesMutable);
    if (!m_localDevice)
        m_localDevice = LANProperties::localIPAddress();
    m_lanScanner->startWithLocalDevice(m_localDevice);
}

void LNLANScannerPresenter::stopNetworkScan()
{
    m_lanScanner->stop();
    setIsScanRunning(false);
}

void LNLANScannerPresenter::scanButtonClicked()
{
    if (m_isScanRunning)
        stopNetworkScan();
    else
        startNetworkScan();
}

std::string LNLANScannerPresenter::ssidName() const
{
    return LANProperties::fetchSSIDInfo().value_or("(null)");
}

namespace {

// Keys of optional texts that keep "none" apart from every text.
std::string keyOf(const std::optional<std::string> &text)
{
    return text ? "=" + *text : std::string();
}

bool isNamed(const LNDevice &device)
{
    return device.hostname() && !device.hostname()->empty();
}

} // namespace

// A named device takes the place of an unnamed entry with its MAC address
// (the last such entry), even under another address; a device whose address
// is listed is otherwise ignored. The published list is the working list
// sorted by address (entries of one address in working-list order), kept
// sorted as entries come and go: a sweep of thousands of answering hosts
// would otherwise sort the whole list once per host, on the main thread.
void LNLANScannerPresenter::lanScanDidFindNewDevice(const LNDevicePtr &device)
{
    if (!device)
        return;
    if (!m_connectedDevicesMutable)
        m_connectedDevicesMutable = DeviceList();
    std::optional<std::size_t> candidate;
    if (isNamed(*device)) {
        // Devices without a MAC address share one key, so they match each other here.
        const auto unnamed = m_unnamedByMac.find(keyOf(device->macAddress()));
        if (unnamed != m_unnamedByMac.end() && !unnamed->second.empty())
            candidate = *unnamed->second.rbegin();
    }
    // Opened before any edit, as the published list is changed in place. The notices go out even
    // when the device is ignored.
    willChangeValueForKey(kConnectedDevicesKey);
    if (!m_connectedDevices)
        m_connectedDevices = DeviceList();
    if (candidate) {
        // The first entry equal to the candidate, that is of its address.
        const LNDevicePtr &replaced = (*m_connectedDevicesMutable)[*candidate];
        // Two entries can share an address once a named device has replaced an entry under an
        // address already listed; the lower position is then the one replaced.
        replaceEntry(*m_entriesByAddress.at(keyOf(replaced->ipAddress())).begin(), device);
    } else if (!m_entriesByAddress.contains(keyOf(device->ipAddress()))) {
        m_connectedDevicesMutable->push_back(device);
        addEntry(m_connectedDevicesMutable->size() - 1);
    }
    didChangeValueForKey(kConnectedDevicesKey);
}

// Equal addresses are ordered by position, so no two positions compare equal and the binary search
// in removeEntry() lands on exactly the one sought.
bool LNLANScannerPresenter::publishedBefore(std::size_t a, std::size_t b) const
{
    const DeviceList &working = *m_connectedDevicesMutable;
    const int order = pf::str::numericCompare(working[a]->ipAddress().value_or(""),
                                              working[b]->ipAddress().value_or(""));
    return order != 0 ? order < 0 : a < b;
}

void LNLANScannerPresenter::addEntry(std::size_t index)
{
    const LNDevicePtr &entry = (*m_connectedDevicesMutable)[index];
    m_entriesByAddress[keyOf(entry->ipAddress())].insert(index);
    if (!isNamed(*entry))
        m_unnamedByMac[keyOf(entry->macAddress())].insert(index);
    const auto at
        = std::lower_bound(m_publishedOrder.begin(), m_publishedOrder.end(), index,
                           [this](std::size_t a, std::size_t b) { return publishedBefore(a, b); });
    // Taken before the insert, which invalidates the iterator. One offset serves both lists, as
    // they run in parallel: with order 2, 0, 1 and position 3 sorting just before 1, both get the
    // new entry at offset 2.
    const auto offset = at - m_publishedOrder.begin();
    m_publishedOrder.insert(at, index);
    m_connectedDevices->insert(m_connectedDevices->begin() + offset, entry);
}

// The working list must still hold the old entry, since the search compares through it. Its slot
// is left in place, as erasing it would shift the positions the indexes hold; replaceEntry() fills
// it again.
void LNLANScannerPresenter::removeEntry(std::size_t index)
{
    const LNDevicePtr &entry = (*m_connectedDevicesMutable)[index];
    const auto at
        = std::lower_bound(m_publishedOrder.begin(), m_publishedOrder.end(), index,
                           [this](std::size_t a, std::size_t b) { return publishedBefore(a, b); });
    const auto offset = at - m_publishedOrder.begin();
    m_publishedOrder.erase(at);
    m_connectedDevices->erase(m_connectedDevices->begin() + offset);
    const auto eraseIndex = [index](auto &map, const std::string &key) {
        const auto found = map.find(key);
        if (found == map.end())
            return;
        found->second.erase(index);
        // An empty set left behind would make lanScanDidFindNewDevice() take the address for
        // listed.
        if (found->second.empty())
            map.erase(found);
    };
    eraseIndex(m_entriesByAddress, keyOf(entry->ipAddress()));
    eraseIndex(m_unnamedByMac, keyOf(entry->macAddress()));
}

void LNLANScannerPresenter::replaceEntry(std::size_t index, const LNDevicePtr &device)
{
    removeEntry(index);
    (*m_connectedDevicesMutable)[index] = device;
    addEntry(index);
}

void LNLANScannerPresenter::clearIndexes()
{
    m_entriesByAddress.clear();
    m_unnamedByMac.clear();
    m_publishedOrder.clear();
}

void LNLANScannerPresenter::lanScanProgressPinged(float pinged, std::int64_t from)
{
    // The scanner counts a ping and a MAC lookup as half a host each, so 12.5 of 50 hosts gives
    // 0.25.
    setProgressValue(from != 0 ? pinged / float(from) : 0.0f);
}

void LNLANScannerPresenter::lanScanDidFinishScanningWithStatus(std::int32_t status)
{
    // Cleared first, so the delegate finds the scan ended and may start another from its callback.
    setIsScanRunning(false);
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    if (status == LNLANScanStatusFinished)
        delegate->mainPresenterIPSearchFinished();
    else if (status == LNLANScanStatusCancelled)
        delegate->mainPresenterIPSearchCancelled();
}

void LNLANScannerPresenter::lanScanDidFailedToScan()
{
    setIsScanRunning(false);
    if (const auto delegate = m_delegate.lock())
        delegate->mainPresenterIPSearchFailed();
}
