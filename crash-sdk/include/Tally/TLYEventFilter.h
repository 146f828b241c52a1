#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

class TLYEvent;

// Sampling: with a rate of 2 or more, only installations whose identifier
// hash is a multiple of the rate keep their lifecycle and crash events;
// every installation keeps predefined and custom events, and a beta tester
// keeps everything. Stateless.
class TLYEventFilter
{
public:
    bool shouldDiscardEvent(const TLYEvent *event, const std::optional<std::string> &betaToken,
                            const std::optional<std::string> &installationID,
                            std::int64_t factor) const;
    bool samplingEnabledForEventType(const std::string &name) const;
    bool shouldDiscardEventWithInstallationID(const std::string &installationID,
                                              std::int64_t factor) const;
    // h = h * 31 + unit over the UTF-16 units, in 32 bits.
    static std::int32_t javaHashCodeForString(const std::string &text);

private:
    static const std::set<std::string> &samplingSet();
};
