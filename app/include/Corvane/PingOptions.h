#pragma once

#include <Corvane/PingOption.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr const char *PingOptionType = "PING_OPTION_TYPE";
inline constexpr const char *PingOptionCount = "PING_OPTION_COUNT";
inline constexpr const char *PingOptionWait = "PING_OPTION_WAIT";
inline constexpr const char *PingOptionTimeout = "PING_OPTION_TIMEOUT";
inline constexpr const char *PingOptionPacketSize = "PING_OPTION_PACKET_SIZE";

// The table of the five ping options (protocol, count, wait, timeout,
// packet size), built once on first use, thread-safely, and shared by every
// caller for the life of the process.
class PingOptions
{
public:
    static const std::vector<std::shared_ptr<PingOption>> &all();
    // The option of that exact identifier, or null.
    static std::shared_ptr<PingOption> optionWithIdentifier(const std::string &identifier);
};
