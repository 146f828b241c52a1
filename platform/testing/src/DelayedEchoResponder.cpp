/*
 * Forks a child that sends each ICMP echo request back as a reply once a fixed delay has passed. A
 * single loop sends what is due, polls until the next due time or a new packet, and stores that
 * packet as a ready-made reply in a fixed table. The table belongs to the child alone, so it needs
 * no lock; the parent keeps just the process id, which it hands back to stop and reap the child.
 */
#include "DelayedEchoResponder.h"

#include "pf/testing/ChildLifetime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace pf::testing {

namespace {

constexpr std::size_t kMaxPending = 256;
constexpr std::size_t kMaxEcho = 1500;

struct Pending
{
    bool used = false;
    double due = 0;
    sockaddr_in peer {};
    std::size_t length = 0;
    std::uint8_t icmp[kMaxEcho] {};
};

double now()
{
    timespec time {};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

std::uint16_t checksum(const std::uint8_t *bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += std::uint32_t(bytes[i] << 8 | bytes[i + 1]);
    if (length % 2)
        sum += std::uint32_t(bytes[length - 1] << 8);
    // One fold can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

// Turns a received IPv4 packet holding an echo request into a pending reply.
void take(const std::uint8_t *packet, std::size_t length, const sockaddr_in &peer, double due,
          Pending *pending)
{
    if (length < 20)
        return;
    // The low four bits count 32-bit words, so 5 means a 20-byte header.
    const std::size_t header = std::size_t(packet[0] & 0x0f) * 4;
    // The eight bytes are the ICMP header; the upper bound keeps the copy below inside the slot.
    if (header < 20 || length < header + 8 || length - header > kMaxEcho
        || packet[header] != ICMP_ECHO)
        return;
    // With every slot in use the request is dropped without a reply.
    for (std::size_t i = 0; i < kMaxPending; ++i) {
        if (pending[i].used)
            continue;
        Pending &slot = pending[i];
        slot.used = true;
        slot.due = due;
        slot.peer = peer;
        slot.length = length - header;
        std::memcpy(slot.icmp, packet + header, slot.length);
        slot.icmp[0] = ICMP_ECHOREPLY;
        // The checksum is computed with its own field zero, so the request's old value must go
        // first.
        slot.icmp[2] = slot.icmp[3] = 0;
        const std::uint16_t sum = checksum(slot.icmp, slot.length);
        slot.icmp[2] = std::uint8_t(sum >> 8);
        slot.icmp[3] = std::uint8_t(sum & 0xff);
        return;
    }
}

[[noreturn]] void serve(int fd, double delay)
{
    static Pending pending[kMaxPending];
    std::uint8_t packet[kMaxEcho + 60];
    for (;;) {
        double next = -1;
        const double current = now();
        for (Pending &slot : pending) {
            if (!slot.used)
                continue;
            if (slot.due <= current) {
                ::sendto(fd, slot.icmp, slot.length, 0,
                         reinterpret_cast<const sockaddr *>(&slot.peer), sizeof slot.peer);
                slot.used = false;
            } else if (next < 0 || slot.due < next) {
                next = slot.due;
            }
        }
        pollfd poller {fd, POLLIN, 0};
        // The cast rounds down, so one is added: 2.5 ms left waits 3. Without it, a remainder
        // under 1 ms would poll with 0 and spin.
        const int wait = next < 0 ? 1000 : int((next - current) * 1000) + 1;
        if (::poll(&poller, 1, wait) <= 0)
            continue;
        sockaddr_in peer {};
        socklen_t peerLength = sizeof peer;
        const ssize_t received = ::recvfrom(fd, packet, sizeof packet, 0,
                                            reinterpret_cast<sockaddr *>(&peer), &peerLength);
        if (received > 0)
            take(packet, std::size_t(received), peer, now() + delay, pending);
    }
}

} // namespace

int startDelayedEchoResponder(int rawIcmpSocket, double delaySeconds)
{
    // Read before the fork, so the child can tell whether its parent has already gone.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    endWithParent(parent);
    serve(rawIcmpSocket, delaySeconds);
}

void stopDelayedEchoResponder(int pid)
{
    // A failed fork gives -1, and kill() with -1 would signal every process it may.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace pf::testing
