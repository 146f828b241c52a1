/*
 * Derives a device's category, display texts and hash from its optional fields, with a fixed
 * answer where a field is missing.
 */
#include "LanScan/LNDevice.h"

#include <pf/Strings.h>

#include <functional>
#include <initializer_list>
#include <string_view>

namespace {

struct CategoryRule
{
    // Must be lower case, because category() lowers the host name before it searches.
    std::initializer_list<std::string_view> keywords;
    const char *category;
};

// Searched in this order; the first keyword found anywhere in the name
// decides, so a name with both "imac" and "macbook" is an "imac".
const CategoryRule kCategoryRules[] = {
    {{"android"}, "android"},
    {{"windows"}, "windows"},
    {{"ubuntu", "debian", "fedora", "linux"}, "linux"},
    {{"ipad"}, "ipad"},
    {{"iphone"}, "iphone"},
    {{"imac"}, "imac"},
    {{"macbook"}, "macbook"},
    {{"appletv", "apple tv", "apple-tv"}, "appletv"},
    {{"router"}, "router"},
    {{"modem"}, "modem"},
    {{"pc-", "-pc"}, "computer"},
    {{"ap-", "-ap", "access-point", "accesspoint", "access point"}, "router"},
};

} // namespace

// "Office-PC" is searched as "office-pc", matches no rule before "-pc", and gives "computer". No
// host name, or no keyword in it, gives nullopt.
LNDevice::OptString LNDevice::category() const
{
    if (!m_hostname)
        return std::nullopt;
    const std::string name = pf::str::toLower(*m_hostname);
    for (const CategoryRule &rule : kCategoryRules) {
        for (std::string_view keyword : rule.keywords) {
            if (name.find(keyword) != std::string::npos)
                return std::string(rule.category);
        }
    }
    return std::nullopt;
}

std::string LNDevice::brand() const
{
    return m_brand.value_or(std::string());
}

void LNDevice::setBrand(OptString brand)
{
    m_brand = std::move(brand);
}

std::string LNDevice::macAddressLabel() const
{
    return m_macAddress.value_or("N/A");
}

// Only the address counts, so changing it while the device sits in a hashed container would make
// the entry unfindable. Devices without an address all share 0.
std::size_t LNDevice::hash() const
{
    return m_ipAddress ? std::hash<std::string>()(*m_ipAddress) : 0;
}
