#include "LanScan/LNLANScannerPresenter.h"

#include "LanScan/LANProperties.h"

#include <pf/Strings.h>

#include <algorithm>

namespace {

constexpr const char *kConnectedDevicesKey = "connectedDevices";
constexpr const char *kProgressValueKey = "progressValue";
constexpr const char *kIsScanRunningKey = "isScanRunning";

} // namespace

std::shared_ptr<LNLANScannerPresenter>
LNLANScannerPresenter::create(std::weak_ptr<LNLANScannerPresenterDelegate> delegate)
{
    auto presenter = std::make_shared<LNLANScannerPresenter>(std::move(delegate));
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
    setIsScanRunning(true);
    m_connectedDevicesMutable = DeviceList();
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

void LNLANScannerPresenter::lanScanDidFindNewDevice(const LNDevicePtr &device)
{
    if (!device)
        return;
    if (!m_connectedDevicesMutable)
        m_connectedDevicesMutable = DeviceList();
    DeviceList &devices = *m_connectedDevicesMutable;
    // A named device takes the place of an unnamed entry with its MAC
    // address (the last such entry), even under another address.
    LNDevicePtr candidate;
    const bool named = device->hostname() && !device->hostname()->empty();
    if (named) {
        for (const LNDevicePtr &entry : devices) {
            if (entry->macAddress() == device->macAddress()
                && (!entry->hostname() || entry->hostname()->empty()))
                candidate = entry;
        }
    }
    bool merged = false;
    if (candidate) {
        const auto found
            = std::find_if(devices.begin(), devices.end(),
                           [&](const LNDevicePtr &entry) { return *entry == *candidate; });
        if (found != devices.end()) {
            *found = device;
            merged = true;
        }
    }
    if (!merged) {
        const bool listed
            = std::any_of(devices.begin(), devices.end(),
                          [&](const LNDevicePtr &entry) { return *entry == *device; });
        if (!listed)
            devices.push_back(device);
    }
    publishSorted();
}

void LNLANScannerPresenter::publishSorted()
{
    DeviceList sorted = *m_connectedDevicesMutable;
    std::stable_sort(sorted.begin(), sorted.end(), [](const LNDevicePtr &a, const LNDevicePtr &b) {
        return pf::str::numericCompare(a->ipAddress().value_or(""), b->ipAddress().value_or(""))
            < 0;
    });
    setConnectedDevices(std::move(sorted));
}

void LNLANScannerPresenter::lanScanProgressPinged(float pinged, std::int64_t from)
{
    setProgressValue(from != 0 ? pinged / float(from) : 0.0f);
}

void LNLANScannerPresenter::lanScanDidFinishScanningWithStatus(std::int32_t status)
{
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
