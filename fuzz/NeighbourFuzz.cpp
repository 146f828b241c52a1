// Neighbour-table dumps and notifications (RTM_NEWNEIGH, RTM_DELNEIGH), as
// the kernel sends them and as the LAN scanner reads them.
#include <pf/NetlinkParser.h>

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using pf::NetlinkParser;
    NetlinkParser::forEachMessage(std::span<const std::uint8_t>(data, size),
                                  [](const NetlinkParser::Message &message) {
                                      NetlinkParser::parseNeighbour(message);
                                      return true;
                                  });
    return 0;
}
