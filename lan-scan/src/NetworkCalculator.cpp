/*
 * Works out which host addresses a subnet holds, from dotted IPv4 text for an address and its
 * mask. The text becomes an array of 0 and 1 elements, most significant bit first, on which the
 * first and last host are computed bit by bit; the results go back to text or to a 32-bit number.
 * hostRange gives the hosts as a start and a count, while getAllHostsForIP writes each one out,
 * and the two must agree on the special case of 31- and 32-bit masks. Both validate their input
 * before converting it, because the conversions themselves reject nothing.
 */
#include "LanScan/NetworkCalculator.h"

#include <pf/Strings.h>

#include <cstdint>

namespace {

constexpr std::size_t kBitCount = 32;
constexpr int kOctetWeights[] = {128, 64, 32, 16, 8, 4, 2, 1};

// Shifts the bits in from the left end, so element 0 ends up highest. A shorter array is not
// padded: {1, 0, 1} gives 5. Elements past the 32nd are ignored.
std::uint32_t toNumber(const NetworkCalculator::BitArray &bits)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < kBitCount && i < bits.size(); ++i)
        value = (value << 1) | (bits[i] == 1 ? 1u : 0u);
    return value;
}

std::string toText(std::uint32_t value)
{
    return pf::str::format("%d.%d.%d.%d", int(value >> 24), int((value >> 16) & 0xff),
                           int((value >> 8) & 0xff), int(value & 0xff));
}

} // namespace

bool NetworkCalculator::isValidIPAddress(const std::string &text)
{
    const std::vector<std::string> parts = pf::str::split(text, ".");
    if (parts.size() != 4)
        return false;
    for (const std::string &part : parts) {
        // The cast turns a negative part into a huge number, so one comparison refuses both ends:
        // -1 becomes 4294967295.
        if (static_cast<std::uint32_t>(pf::str::intValue(part)) > 255)
            return false;
    }
    return true;
}

// Takes each weight off the value while it still fits. For 200, 128 leaves 72, 64 leaves 8, 32 and
// 16 do not fit, and 8 leaves 0: "11001000". Eight digits come out whatever the value, which keeps
// octets aligned in ipToBinary.
std::string NetworkCalculator::print01(int value)
{
    if (value == 0)
        return "00000000";
    std::string digits;
    for (int weight : kOctetWeights) {
        if (value >= weight) {
            digits += '1';
            value -= weight;
        } else {
            digits += '0';
        }
    }
    return digits;
}

// Four parts give 32 elements; the callers that index by bit position or read the last mask bit
// rely on that.
NetworkCalculator::BitArray NetworkCalculator::ipToBinary(const std::string &ipAddress)
{
    BitArray bits;
    for (const std::string &part : pf::str::split(ipAddress, ".")) {
        for (char digit : print01(pf::str::intValue(part)))
            bits.push_back(digit == '1' ? 1 : 0);
    }
    return bits;
}

std::string NetworkCalculator::binaryToIP(const BitArray &bits)
{
    int octets[4] = {0, 0, 0, 0};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t index = 8 * k + i;
            // Bits missing from a short array count as 0.
            if (index < bits.size() && bits[index] == 1)
                octets[k] += 128 >> i;
        }
    }
    return pf::str::format("%d.%d.%d.%d", octets[0], octets[1], octets[2], octets[3]);
}

NetworkCalculator::BitArray NetworkCalculator::subnetToWildCard(const BitArray &mask)
{
    BitArray wildcard(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i)
        wildcard[i] = mask[i] == 0 ? 1 : 0;
    return wildcard;
}

NetworkCalculator::BitArray NetworkCalculator::firstIPToPingForIPAddress(const BitArray &address,
                                                                         const BitArray &mask)
{
    BitArray first(kBitCount, 0);
    for (std::size_t i = 0; i + 1 < kBitCount && i < address.size() && i < mask.size(); ++i)
        first[i] = (address[i] == 1 && mask[i] == 1) ? 1 : 0;
    first[kBitCount - 1] = 1;
    return first;
}

NetworkCalculator::BitArray NetworkCalculator::lastIPToPingForIPAddress(const BitArray &address,
                                                                        const BitArray &mask)
{
    const BitArray wildcard = subnetToWildCard(mask);
    BitArray last(kBitCount, 0);
    for (std::size_t i = 0; i + 1 < kBitCount && i < address.size() && i < wildcard.size(); ++i)
        last[i] = (address[i] == 1 || wildcard[i] == 1) ? 1 : 0;
    last[kBitCount - 1] = 0;
    return last;
}

bool NetworkCalculator::isEqualBinary(const BitArray &a, const BitArray &b)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i >= b.size() || a[i] != b[i])
            return false;
    }
    return true;
}

NetworkCalculator::BitArray NetworkCalculator::increaseBitArray(const BitArray &bits)
{
    BitArray result = bits;
    // Element 0 is never changed: a carry that reaches it ends there.
    for (std::size_t i = result.size(); i-- > 1;) {
        if (result[i] == 0) {
            result[i] = 1;
            break;
        }
        result[i] = 0;
    }
    return result;
}

std::string NetworkCalculator::increaseBit(const BitArray &bits)
{
    return binaryToIP(increaseBitArray(bits));
}

std::optional<NetworkCalculator::HostRange>
NetworkCalculator::hostRange(const std::string &ipAddress, const std::string &subnetMask)
{
    if (!isValidIPAddress(ipAddress) || !isValidIPAddress(subnetMask))
        return std::nullopt;
    const BitArray address = ipToBinary(ipAddress);
    const BitArray mask = ipToBinary(subnetMask);
    const std::uint32_t first = toNumber(firstIPToPingForIPAddress(address, mask));
    const std::uint32_t last = toNumber(lastIPToPingForIPAddress(address, mask));
    if (first > last) {
        // 31- and 32-bit masks, as getAllHostsForIP lists them.
        const std::uint32_t network = toNumber(address) & toNumber(mask);
        return HostRange {network, mask.back() == 0 ? 2u : 1u};
    }
    // Both ends count: .1 to .254 is 254 hosts.
    return HostRange {first, last - first + 1};
}

std::string NetworkCalculator::addressText(std::uint32_t address)
{
    return toText(address);
}

std::uint32_t NetworkCalculator::addressNumber(const std::string &ipAddress)
{
    return toNumber(ipToBinary(ipAddress));
}

std::optional<std::vector<std::string>>
NetworkCalculator::getAllHostsForIP(const std::string &ipAddress, const std::string &subnetMask)
{
    if (!isValidIPAddress(ipAddress) || !isValidIPAddress(subnetMask))
        return std::nullopt;
    const BitArray address = ipToBinary(ipAddress);
    const BitArray mask = ipToBinary(subnetMask);
    BitArray current = firstIPToPingForIPAddress(address, mask);
    const BitArray last = lastIPToPingForIPAddress(address, mask);
    if (toNumber(current) > toNumber(last)) {
        // Only 31- and 32-bit masks get here: counting up from the first
        // host would run through the whole address space. Their hosts are
        // the addresses that agree with this one on every mask bit.
        const std::uint32_t network = toNumber(address) & toNumber(mask);
        std::vector<std::string> hosts {toText(network)};
        if (mask.back() == 0)
            hosts.push_back(toText(network | 1u));
        return hosts;
    }
    std::vector<std::string> hosts;
    for (;;) {
        // Compared before the step, so the last host is listed too and a range of one host ends
        // after one pass.
        const bool isLast = isEqualBinary(current, last);
        hosts.push_back(binaryToIP(current));
        if (isLast)
            break;
        current = increaseBitArray(current);
    }
    return hosts;
}
