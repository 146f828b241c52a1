#pragma once

#include "LanScan/LNDevice.h"
#include "LanScan/LNLANScanStatus.h"

#include <cstdint>

// What an LNLANScanner reports. Every call comes on the main queue, but a
// refused start's lanScanDidFailedToScan, which comes on the thread that
// started the sweep.
class LNLANScannerDelegate
{
public:
    virtual ~LNLANScannerDelegate() = default;

    virtual void lanScanDidFindNewDevice(const LNDevicePtr &device) = 0;
    virtual void lanScanDidFinishScanningWithStatus(std::int32_t status) = 0;
    virtual void lanScanDidFailedToScan() = 0;
    // Hosts done, in half-host steps, of all hosts of the sweep. Optional.
    virtual void lanScanProgressPinged(float pinged, std::int64_t from);
};
