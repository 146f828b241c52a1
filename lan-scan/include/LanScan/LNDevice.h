#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// One host on the LAN: the local machine, or a host that a sweep found.
// Two devices are the same device when their addresses are the same text.
// A plain value object; share it with std::shared_ptr, and do not change
// one that another thread reads.
class LNDevice
{
public:
    using OptString = std::optional<std::string>;

    const OptString &hostname() const { return m_hostname; }
    void setHostname(OptString hostname) { m_hostname = std::move(hostname); }
    const OptString &ipAddress() const { return m_ipAddress; }
    void setIpAddress(OptString ipAddress) { m_ipAddress = std::move(ipAddress); }
    // Six upper-case hexadecimal octets joined by ":"; absent when not found.
    const OptString &macAddress() const { return m_macAddress; }
    void setMacAddress(OptString macAddress) { m_macAddress = std::move(macAddress); }
    // Set for the local device only.
    const OptString &subnetMask() const { return m_subnetMask; }
    void setSubnetMask(OptString subnetMask) { m_subnetMask = std::move(subnetMask); }
    // The vendor's name, or "" when none was set.
    std::string brand() const;
    void setBrand(OptString brand);
    bool isLocalDevice() const { return m_isLocalDevice; }
    void setIsLocalDevice(bool isLocalDevice) { m_isLocalDevice = isLocalDevice; }

    // The kind of device its host name suggests ("android", "linux",
    // "router", ...); absent without a host name or a known word in it.
    OptString category() const;
    // The MAC address, or "N/A".
    std::string macAddressLabel() const;

    bool isEqual(const LNDevice &other) const { return m_ipAddress == other.m_ipAddress; }
    bool operator==(const LNDevice &other) const { return isEqual(other); }
    std::size_t hash() const;

private:
    OptString m_hostname;
    OptString m_ipAddress;
    OptString m_macAddress;
    OptString m_subnetMask;
    OptString m_brand;
    bool m_isLocalDevice = false;
};

using LNDevicePtr = std::shared_ptr<LNDevice>;

template<>
struct std::hash<LNDevice>
{
    std::size_t operator()(const LNDevice &device) const { return device.hash(); }
};
