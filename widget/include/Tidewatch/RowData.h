#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// One line of a widget table: the label at its left (`key`, may be empty)
// and the text at its right (`value`).
struct RowData
{
    std::optional<std::string> key;
    std::optional<std::string> value;

    bool operator==(const RowData &) const = default;
};

// Row maps: row key ("isp") to the line shown under it.
using RowMap = std::map<std::string, RowData>;

namespace RowKey {
inline constexpr const char *status = "status";
inline constexpr const char *ip = "ip";
inline constexpr const char *ipv6 = "ipv6";
inline constexpr const char *isp = "isp";
inline constexpr const char *dns = "dns";
inline constexpr const char *sent = "sent";
inline constexpr const char *received = "received";
inline constexpr const char *active = "active";
inline constexpr const char *ssid = "ssid";
inline constexpr const char *mac = "mac";
inline constexpr const char *bsd = "bsd";
inline constexpr const char *router = "router";
inline constexpr const char *mask = "mask";
inline constexpr const char *type = "type";
} // namespace RowKey

// The row keys of each table in line order.
const std::vector<std::string> &internetRowKeys();
const std::vector<std::string> &wifiRowKeys();
const std::vector<std::string> &otherInterfaceRowKeys();
