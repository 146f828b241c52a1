#pragma once

#include <Corvane/DigOption.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char *DigOptionType = "DIG_OPTION_TYPE";
inline constexpr const char *DigOptionServer = "DIG_OPTION_SERVER";
inline constexpr const char *DigOptionClass = "DIG_OPTION_CLASS";
inline constexpr const char *DigOptionSection = "DIG_OPTION_SECTION";
inline constexpr const char *DigCustomServerKey = "DIG_CUSTOM_SERVER";
inline constexpr const char *DigCustomServerValue = "custom";

// The table of the four dig options (query type, server, class, sections:
// the last never shown), built once on first use, thread-safely.
class DigOptions
{
public:
    static const std::vector<std::shared_ptr<DigOption>> &all();
    static std::shared_ptr<DigOption> optionWithIdentifier(const std::string &identifier);
    // The stored custom server text (an empty one included), or none.
    static std::optional<std::string> customServer();
    // Why a custom server text cannot be handed to dig, or none: after
    // trimming, it must be an IPv4 or IPv6 literal (a zone naming an
    // interface of this machine) or a host name of dot-separated labels of
    // 1 to 63 letters, digits and hyphens, none starting or ending with a
    // hyphen, one trailing dot allowed, 253 characters at most.
    static std::optional<std::string> customServerProblem(const std::string &server);
};
