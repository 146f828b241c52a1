/*
 * Takes one datagram in two steps: an empty peek that leaves it queued and tells its full length,
 * then the real read once the buffer is large enough.
 */
#include "NetlinkReceive.h"

#include <sys/socket.h>

#include <cerrno>

namespace pf {

ssize_t receiveNetlinkDatagram(int fd, std::vector<std::uint8_t> &buffer, int flags,
                               sockaddr_nl *from)
{
    ssize_t waiting = -1;
    do {
        // With no room to copy into, the peek only tells the size.
        waiting = ::recv(fd, nullptr, 0, flags | MSG_PEEK | MSG_TRUNC);
    } while (waiting < 0 && errno == EINTR);
    if (waiting < 0)
        return -1;
    if (std::size_t(waiting) > buffer.size())
        buffer.resize(std::size_t(waiting));

    ssize_t received = -1;
    do {
        // recvfrom overwrites this length, so it is set anew for every retry.
        socklen_t fromLength = sizeof(*from);
        received = ::recvfrom(fd, buffer.data(), buffer.size(), flags,
                              reinterpret_cast<sockaddr *>(from), &fromLength);
    } while (received < 0 && errno == EINTR);
    return received;
}

} // namespace pf
