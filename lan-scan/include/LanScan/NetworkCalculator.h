#pragma once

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

    // Every host address of the subnet of the address and mask, from the
    // network address with its last bit set to the broadcast address with
    // its last bit cleared, ascending; the mask is taken bit by bit. With
    // fewer than two host bits (31- and 32-bit masks) the addresses that
    // agree with the address on every mask bit: the address alone for /32,
    // both addresses of the pair for /31. nullopt when either text is not
    // a valid address.
    static std::optional<std::vector<std::string>> getAllHostsForIP(const std::string &ipAddress,
                                                                    const std::string &subnetMask);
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
