// Route-netlink dumps and notifications, as the kernel sends them.
#include <pf/NetlinkParser.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using pf::NetlinkParser;
    const std::span<const std::uint8_t> buffer(data, size);
    // Each message goes to every parser whatever its type, so each must also cope with messages
    // meant for the others.
    NetlinkParser::forEachMessage(buffer, [](const NetlinkParser::Message &message) {
        NetlinkParser::parseLink(message);
        NetlinkParser::parseAddress(message);
        NetlinkParser::parseRoute(message);
        NetlinkParser::errorCode(message);
        return true;
    });
    // This parser gets the raw buffer, without forEachMessage splitting it first.
    NetlinkParser::parseStats32(buffer);
    return 0;
}
