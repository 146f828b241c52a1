#pragma once

#include <linux/if_ether.h>
#include <sys/types.h>

#include <cstdint>

// The IPv4 address an Ethernet frame is about: the destination of an IPv4
// packet, or the address an ARP request asks for. nullptr for other frames.
inline const std::uint8_t *frameTarget(const std::uint8_t *frame, ssize_t length)
{
    if (length < 14)
        return nullptr;
    const int type = (frame[12] << 8) | frame[13];
    if (type == ETH_P_IP && length >= 14 + 20)
        return frame + 14 + 16;
    if (type == ETH_P_ARP && length >= 14 + 28)
        return frame + 14 + 24;
    return nullptr;
}
