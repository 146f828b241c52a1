#pragma once

#include <pf/IcmpSocket.h>
#include <pf/testing/PingSandbox.h>

#include <iostream>
#include <memory>
#include <string>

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

// A sandbox for a live test, or nullptr (saying why) where this machine
// cannot make one; the caller then skips.
inline std::unique_ptr<pf::testing::PingSandbox>
makeSandbox(const pf::testing::PingSandbox::Options &options)
{
    std::string whyNot;
    auto sandbox = pf::testing::PingSandbox::create(options, &whyNot);
    if (!sandbox)
        std::cout << "[  SKIPPED ] needs a network namespace: " << whyNot << "\n";
    return sandbox;
}
