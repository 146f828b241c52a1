#pragma once

#include <pf/Data.h>
#include <pf/IcmpSocket.h>
#include <pf/testing/PingSandbox.h>

#include <arpa/inet.h>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>

// The socket address of a numeric IPv4 or IPv6 text, as the engine keeps it;
// empty for anything else.
inline pf::Data sockaddrBytes(const char *text)
{
    sockaddr_storage storage {};
    std::size_t length = 0;
    if (::inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in &>(storage).sin_addr) == 1) {
        storage.ss_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6 &>(storage).sin6_addr)
               == 1) {
        storage.ss_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&storage);
    return pf::Data(bytes, bytes + length);
}

// An ICMP echo message without its checksum: type, code, identifier, sequence
// number and a payload of counting bytes (56 make the usual 64-byte packet).
inline pf::Data echoMessage(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                            std::size_t payloadLength = 56, std::uint8_t code = 0)
{
    pf::Data message {type,
                      code,
                      0,
                      0,
                      std::uint8_t(identifier >> 8),
                      std::uint8_t(identifier & 0xff),
                      std::uint8_t(sequence >> 8),
                      std::uint8_t(sequence & 0xff)};
    for (std::size_t i = 0; i < payloadLength; ++i)
        message.push_back(std::uint8_t(0xa0 + i));
    return message;
}

// The ways a live ping test can reach loopback: which ICMP socket the engine
// gets, and what the sandbox must allow for it.
struct LivePingPath
{
    const char *name;
    bool unprivilegedPing;
    pf::testing::PingSandbox::Privileges privileges;
    pf::IcmpSocket::Kind kind;
};

inline constexpr LivePingPath kDatagramAsUser {"datagram socket as a user", true,
                                               pf::testing::PingSandbox::Privileges::Drop,
                                               pf::IcmpSocket::Kind::Datagram};
inline constexpr LivePingPath kDatagramAsRoot {"datagram socket as root", true,
                                               pf::testing::PingSandbox::Privileges::Keep,
                                               pf::IcmpSocket::Kind::Datagram};
inline constexpr LivePingPath kRawAsRoot {"raw socket as root", false,
                                          pf::testing::PingSandbox::Privileges::Keep,
                                          pf::IcmpSocket::Kind::Raw};

// Runs fn on a thread inside a sandbox of its own. Empty when it ran;
// otherwise why this machine cannot make the sandbox or set the thread up,
// and the caller skips.
inline std::string runInSandbox(const pf::testing::PingSandbox::Options &options,
                                const std::function<void()> &fn,
                                pf::testing::PingSandbox::Privileges privileges
                                = pf::testing::PingSandbox::Privileges::Keep)
{
    std::string whyNot;
    const auto sandbox = pf::testing::PingSandbox::create(options, &whyNot);
    if (!sandbox)
        return "needs a network namespace: " + whyNot;
    if (!sandbox->run(fn, privileges, &whyNot))
        return whyNot.empty() ? "the sandbox thread could not be set up" : whyNot;
    return {};
}
