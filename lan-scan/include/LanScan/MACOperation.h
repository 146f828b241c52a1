#pragma once

#include "LanScan/BrandDictionary.h"
#include "LanScan/LNDevice.h"

#include <pf/Error.h>
#include <pf/Operation.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Describes one host after its ping: its MAC address from the neighbour
// table, and, when it has one, its name from a reverse lookup and its
// vendor from the vendor table. A host without a MAC address counts as
// absent: the completion then gets "MAC Address Not Exist" (10). The
// completion runs on the worker thread, unless the operation was cancelled.
class MACOperation : public pf::Operation
{
public:
    using Completion = std::function<void(const pf::OptError &error, const std::string &name,
                                          const LNDevicePtr &device)>;

    static constexpr const char *kMacNotFoundDomain = "MAC Address Not Exist";
    static constexpr long kMacNotFoundCode = 10;

    static std::shared_ptr<MACOperation> create(const std::string &ipToRetrieveMAC,
                                                std::weak_ptr<const BrandDictionary> brands,
                                                Completion result);
    MACOperation(const std::string &ipToRetrieveMAC, std::weak_ptr<const BrandDictionary> brands,
                 Completion result);

    const std::string &ipStr() const { return m_ipStr; }
    const LNDevicePtr &device() const { return m_device; }

    // The vendor of a MAC text in the table: the longest prefix key present.
    static std::optional<std::string> brandForMac(const BrandDictionary &brands,
                                                  const std::string &macAddress);

protected:
    void main() override;

private:
    void getMACDetails();

    const std::string m_ipStr;
    Completion m_result;
    LNDevicePtr m_device;
    std::weak_ptr<const BrandDictionary> m_brandDictionary;
    pf::OptError m_errorMessage;
};
