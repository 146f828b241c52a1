#pragma once

#include "LanScan/BrandDictionary.h"
#include "LanScan/LNDevice.h"

#include <pf/Error.h>
#include <pf/Operation.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ReverseNameLookup;

// Describes one host after its ping: its MAC address from the neighbour
// table, and, when it has one, its name from a reverse lookup and its
// vendor from the vendor table. A host without a MAC address counts as
// absent: the completion then gets "MAC Address Not Exist" (10). The
// completion runs on the worker thread, unless the operation was cancelled.
//
// The name look-up takes at most kNameLookupTimeout; a host whose name has
// not come by then is described without one, and a cancel ends the wait at
// once. Answers that come later are dropped.
class MACOperation : public pf::Operation
{
public:
    using Completion = std::function<void(const pf::OptError &error, const std::string &name,
                                          const LNDevicePtr &device)>;

    static constexpr const char *kMacNotFoundDomain = "MAC Address Not Exist";
    static constexpr long kMacNotFoundCode = 10;
    static constexpr std::chrono::milliseconds kNameLookupTimeout {2000};

    static std::shared_ptr<MACOperation> create(const std::string &ipToRetrieveMAC,
                                                std::weak_ptr<const BrandDictionary> brands,
                                                Completion result);
    MACOperation(const std::string &ipToRetrieveMAC, std::weak_ptr<const BrandDictionary> brands,
                 Completion result);

    const std::string &ipStr() const { return m_ipStr; }
    const LNDevicePtr &device() const { return m_device; }
    void cancel() override;

    // The vendor of a MAC text in the table: the longest prefix key present.
    static std::optional<std::string> brandForMac(const BrandDictionary &brands,
                                                  const std::string &macAddress);

protected:
    void main() override;

private:
    void getMACDetails();
    std::optional<std::string> lookUpName();

    const std::string m_ipStr;
    Completion m_result;
    LNDevicePtr m_device;
    std::weak_ptr<const BrandDictionary> m_brandDictionary;
    pf::OptError m_errorMessage;
    std::mutex m_lookupMutex;
    std::shared_ptr<ReverseNameLookup> m_lookup;
};
