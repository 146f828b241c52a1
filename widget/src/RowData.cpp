/*
 * Lists the lines of each table in display order: a key's position is its row number.
 */
#include <Tidewatch/RowData.h>

const std::vector<std::string> &internetRowKeys()
{
    // One object per list for the whole run, as the interface lists are compared by address.
    static const std::vector<std::string> keys
        = {RowKey::status, RowKey::isp,  RowKey::ip,      RowKey::ipv6,
           RowKey::dns,    RowKey::sent, RowKey::received};
    return keys;
}

const std::vector<std::string> &wifiRowKeys()
{
    static const std::vector<std::string> keys
        = {RowKey::active, RowKey::ssid, RowKey::ip,   RowKey::router,  RowKey::mask,
           RowKey::bsd,    RowKey::mac,  RowKey::sent, RowKey::received};
    return keys;
}

const std::vector<std::string> &otherInterfaceRowKeys()
{
    // sent and received stay last: the speed reload takes the final two rows.
    static const std::vector<std::string> keys
        = {RowKey::active, RowKey::ip,  RowKey::router, RowKey::mask,    RowKey::bsd,
           RowKey::type,   RowKey::mac, RowKey::sent,   RowKey::received};
    return keys;
}
