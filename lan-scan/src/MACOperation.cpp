#include "LanScan/MACOperation.h"

#include "LanScan/MacFinder.h"

#include "ReverseNameLookup.h"

#include <pf/Strings.h>

namespace {

// Key lengths of the 36-, 28- and 24-bit assignments, longest first:
// "00-1A-2B-CD-E", "00-1A-2B-C", "00-1A-2B".
constexpr std::size_t kKeyLengths[] = {13, 10, 8};

} // namespace

std::shared_ptr<MACOperation> MACOperation::create(const std::string &ipToRetrieveMAC,
                                                   std::weak_ptr<const BrandDictionary> brands,
                                                   Completion result)
{
    return std::make_shared<MACOperation>(ipToRetrieveMAC, std::move(brands), std::move(result));
}

MACOperation::MACOperation(const std::string &ipToRetrieveMAC,
                           std::weak_ptr<const BrandDictionary> brands, Completion result)
    : m_ipStr(ipToRetrieveMAC)
    , m_result(std::move(result))
    , m_device(std::make_shared<LNDevice>())
    , m_brandDictionary(std::move(brands))
{
    setName(ipToRetrieveMAC);
}

void MACOperation::main()
{
    getMACDetails();
    if (!isCancelled() && m_result)
        m_result(m_errorMessage, name(), m_device);
}

void MACOperation::getMACDetails()
{
    m_device->setIpAddress(m_ipStr);
    const auto mac = MacFinder::ip2mac(m_ipStr);
    if (!mac) {
        m_errorMessage = pf::Error(kMacNotFoundDomain, kMacNotFoundCode);
        return;
    }
    m_device->setMacAddress(pf::str::toUpper(*mac));
    // Only hosts that are there are named: a sweep of absent hosts must not
    // send a reverse query for each of them.
    m_device->setHostname(lookUpName());
    if (const auto brands = m_brandDictionary.lock())
        m_device->setBrand(brandForMac(*brands, *m_device->macAddress()));
}

std::optional<std::string> MACOperation::lookUpName()
{
    // One budget for both the wait for a thread and the look-up itself.
    const auto deadline = std::chrono::steady_clock::now() + kNameLookupTimeout;
    auto lookup = ReverseNameLookup::start(m_ipStr, deadline, [this] { return isCancelled(); });
    if (!lookup)
        return std::nullopt;
    {
        std::lock_guard lock(m_lookupMutex);
        m_lookup = lookup;
    }
    // A cancel that came before the look-up was noted must end it too.
    if (isCancelled())
        lookup->abandon();
    auto name = lookup->wait(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(
        deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
    std::lock_guard lock(m_lookupMutex);
    m_lookup.reset();
    return name;
}

void MACOperation::cancel()
{
    pf::Operation::cancel();
    std::shared_ptr<ReverseNameLookup> lookup;
    {
        std::lock_guard lock(m_lookupMutex);
        lookup = m_lookup;
    }
    if (lookup)
        lookup->abandon();
}

std::optional<std::string> MACOperation::brandForMac(const BrandDictionary &brands,
                                                     const std::string &macAddress)
{
    const std::string key = pf::str::replaceAll(pf::str::toUpper(macAddress), ":", "-");
    for (std::size_t length : kKeyLengths) {
        if (key.size() < length)
            continue;
        const auto found = brands.find(key.substr(0, length));
        if (found != brands.end())
            return found->second;
    }
    return std::nullopt;
}
