#pragma once

#include "LanScan/LNDevice.h"
#include "LanScan/LNLANScanner.h"
#include "LanScan/LNLANScannerDelegate.h"
#include "LanScan/LNLANScannerPresenterDelegate.h"

#include <pf/Observable.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// What the LAN screen talks to: owns the scanner, holds the device whose
// subnet is swept, publishes the devices found so far (merged by MAC
// address, sorted by address), the progress and whether a sweep runs, and
// tells its delegate how a sweep ended. The keys "connectedDevices",
// "progressValue" and "isScanRunning" are observable.
//
// Main thread only: the scanner reports there, and so does the presenter.
class LNLANScannerPresenter : public pf::Observable,
                              public LNLANScannerDelegate,
                              public std::enable_shared_from_this<LNLANScannerPresenter>
{
public:
    using DeviceList = std::vector<LNDevicePtr>;

    static std::shared_ptr<LNLANScannerPresenter>
    create(std::weak_ptr<LNLANScannerPresenterDelegate> delegate);
    ~LNLANScannerPresenter() override;

    const LNDevicePtr &localDevice() const { return m_localDevice; }
    void setLocalDevice(LNDevicePtr device) { m_localDevice = std::move(device); }
    // Absent until the first sweep starts.
    const std::optional<DeviceList> &connectedDevices() const { return m_connectedDevices; }
    float progressValue() const { return m_progressValue; }
    bool isScanRunning() const { return m_isScanRunning; }
    std::weak_ptr<LNLANScannerPresenterDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<LNLANScannerPresenterDelegate> delegate);
    const std::shared_ptr<LNLANScanner> &lanScanner() const { return m_lanScanner; }
    // Why the last start failed, when the device's link was the reason
    // (down, or routed elsewhere): a text for the user as the domain.
    pf::OptError lastError() const { return m_lanScanner->lastError(); }

    void startNetworkScan();
    // Cancels the sweep and returns at once; the delegate hears
    // mainPresenterIPSearchCancelled once its operations have ended.
    void stopNetworkScan();
    void scanButtonClicked();
    // The Wi-Fi network's name, or "(null)".
    std::string ssidName() const;

    void lanScanDidFindNewDevice(const LNDevicePtr &device) override;
    void lanScanDidFinishScanningWithStatus(std::int32_t status) override;
    void lanScanProgressPinged(float pinged, std::int64_t from) override;
    void lanScanDidFailedToScan() override;

    // Use create().
    explicit LNLANScannerPresenter(std::weak_ptr<LNLANScannerPresenterDelegate> delegate);

private:
    void setConnectedDevices(std::optional<DeviceList> devices);
    void setProgressValue(float value);
    void setIsScanRunning(bool running);
    bool publishedBefore(std::size_t a, std::size_t b) const;
    void addEntry(std::size_t index);
    void removeEntry(std::size_t index);
    void replaceEntry(std::size_t index, const LNDevicePtr &device);
    void clearIndexes();

    std::optional<DeviceList> m_connectedDevicesMutable;
    // Kept with the working list: its positions by address and those of its
    // unnamed entries by MAC address, and its positions in published order
    // (beside m_connectedDevices).
    std::unordered_map<std::string, std::set<std::size_t>> m_entriesByAddress;
    std::unordered_map<std::string, std::set<std::size_t>> m_unnamedByMac;
    std::vector<std::size_t> m_publishedOrder;
    LNDevicePtr m_localDevice;
    std::optional<DeviceList> m_connectedDevices;
    float m_progressValue = 0.0f;
    bool m_isScanRunning = false;
    std::weak_ptr<LNLANScannerPresenterDelegate> m_delegate;
    std::shared_ptr<LNLANScanner> m_lanScanner;
};
