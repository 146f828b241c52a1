#pragma once

#include <linux/netlink.h>
#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace pf {

// Receives the next netlink datagram whole into `buffer`, growing it first
// when the datagram waiting is larger: the size is peeked
// (MSG_PEEK | MSG_TRUNC) before the datagram is taken, so a message larger
// than the buffer is never cut short. `flags` go to both calls
// (MSG_DONTWAIT, ...). Returns the datagram's size, or -1 with errno set;
// EINTR is retried.
ssize_t receiveNetlinkDatagram(int fd, std::vector<std::uint8_t> &buffer, int flags,
                               sockaddr_nl *from);

} // namespace pf
