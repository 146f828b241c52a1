// Datagrams arriving at a ping's ICMP socket: anyone on the network may
// send them.
#include <Kestrane/EchoPing.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const auto engine = std::make_shared<EchoPing>("127.0.0.1");
    const pf::Data datagram(data, data + size);
    EchoPing::icmpHeaderOffsetInIPv4Packet(datagram);
    std::uint16_t sequenceNumber = 0;
    pf::Data ipv4 = datagram;
    engine->validatePing4ResponsePacket(ipv4, sequenceNumber);
    engine->validatePing6ResponsePacket(datagram, sequenceNumber);
    EchoPing::internetChecksum(data, size);
    return 0;
}
