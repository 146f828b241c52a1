#pragma once

#include "LanScan/MACOperation.h"
#include "LanScan/PingOperation.h"

#include <memory>
#include <string>

// Makes the two operations a sweep queues for each host. The scanner uses
// the real ones unless it is given another maker (tests give fakes).
class LNLANScanOperationMaker
{
public:
    virtual ~LNLANScanOperationMaker() = default;

    virtual std::shared_ptr<pf::Operation> makePingOperation(const std::string &ipAddress,
                                                             PingOperation::Completion result);
    virtual std::shared_ptr<pf::Operation>
    makeMACOperation(const std::string &ipAddress, std::weak_ptr<const BrandDictionary> brands,
                     MACOperation::Completion result);
};
