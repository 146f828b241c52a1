#pragma once

#include "LanScan/MACOperation.h"
#include "LanScan/NetworkCalculator.h"
#include "LanScan/PingOperation.h"

#include <pf/Error.h>

#include <memory>
#include <string>

// Makes the two operations a sweep queues for each host, and checks first
// that the sweep may send on the device's link (SweepLink). The scanner
// uses the real ones unless it is given another maker (tests give fakes).
class LNLANScanOperationMaker
{
public:
    virtual ~LNLANScanOperationMaker() = default;

    virtual std::shared_ptr<pf::Operation> makePingOperation(const std::string &ipAddress,
                                                             PingOperation::Completion result);
    virtual std::shared_ptr<pf::Operation>
    makeMACOperation(const std::string &ipAddress, std::weak_ptr<const BrandDictionary> brands,
                     MACOperation::Completion result);
    // No error when a sweep from the address (host byte order) over the
    // hosts may send.
    virtual pf::OptError checkLink(std::uint32_t address, std::uint32_t mask,
                                   const NetworkCalculator::HostRange &hosts);
};
