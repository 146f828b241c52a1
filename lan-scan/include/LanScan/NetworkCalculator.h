#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Host ranges of IPv4 subnets, worked out on arrays of 32 binary digits
// (element 0 the most significant bit of the first octet). Class operations
// only; safe from any thread.
class NetworkCalculator
{
public:
    using BitArray = std::vector<int>;

    // Consecutive host addresses, as numbers in host byte order.
    struct HostRange
    {
        std::uint32_t first = 0;
        std::uint32_t count = 0;

        std::uint32_t last() const { return first + count - 1; }
    };

    // Every host address of the subnet of the address and mask, from the
    // network address with its last bit set to the broadcast address with
    // its last bit cleared, ascending; the mask is taken bit by bit. With
    // fewer than two host bits (31- and 32-bit masks) the addresses that
    // agree with the address on every mask bit: the address alone for /32,
    // both addresses of the pair for /31. nullopt when either text is not
    // a valid address.
    static std::optional<std::vector<std::string>> getAllHostsForIP(const std::string &ipAddress,
                                                                    const std::string &subnetMask);
    // The same hosts as getAllHostsForIP, as a range: they always follow
    // one another, so a sweep can make them one at a time.
    static std::optional<HostRange> hostRange(const std::string &ipAddress,
                                              const std::string &subnetMask);
    // Dotted text of an address number ("192.0.2.1").
    static std::string addressText(std::uint32_t address);
    // The number of a dotted address as ipToBinary reads it.
    static std::uint32_t addressNumber(const std::string &ipAddress);
    // Four "."-separated parts whose leading numbers, read unsigned, are at
    // most 255 (a part without digits counts as 0).
    static bool isValidIPAddress(const std::string &text);
    static BitArray ipToBinary(const std::string &ipAddress);
    static std::string binaryToIP(const BitArray &bits);
    // Eight binary digits of an octet value.
    static std::string print01(int value);
    static BitArray subnetToWildCard(const BitArray &mask);
    static BitArray firstIPToPingForIPAddress(const BitArray &address, const BitArray &mask);
    static BitArray lastIPToPingForIPAddress(const BitArray &address, const BitArray &mask);
    static bool isEqualBinary(const BitArray &a, const BitArray &b);
    // Adds one; the carry never changes element 0.
    static BitArray increaseBitArray(const BitArray &bits);
    static std::string increaseBit(const BitArray &bits);
};
