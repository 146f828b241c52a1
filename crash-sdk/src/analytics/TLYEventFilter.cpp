/*
 * Decides which events to drop so that only a sample of installations reports frequent lifecycle
 * events. Events sent with a beta token, those outside the sampling set and those without an
 * installation ID are kept. For the rest the ID's hash decides, so one installation gets the same
 * verdict each time for a given factor.
 */
#include "Tally/TLYEventFilter.h"

#include "Tally/TLYEvent.h"

#include "pf/Strings.h"

const std::set<std::string> &TLYEventFilter::samplingSet()
{
    static const std::set<std::string> names = {
        "app_launched",        "app_terminated",         "app_crashed",
        "app_memory_warning",  "app_entered_background", "app_entered_foreground",
        "app_became_inactive", "app_became_active",
    };
    return names;
}

bool TLYEventFilter::shouldDiscardEvent(const TLYEvent *event,
                                        const std::optional<std::string> &betaToken,
                                        const std::optional<std::string> &installationID,
                                        std::int64_t factor) const
{
    if (!event)
        return true;
    if (betaToken)
        return false;
    if (!samplingEnabledForEventType(event->name()))
        return false;
    if (!installationID)
        return false;
    return shouldDiscardEventWithInstallationID(*installationID, factor);
}

bool TLYEventFilter::samplingEnabledForEventType(const std::string &name) const
{
    return samplingSet().count(name) != 0;
}

bool TLYEventFilter::shouldDiscardEventWithInstallationID(const std::string &installationID,
                                                          std::int64_t factor) const
{
    // Factors below 2 mean no sampling, which also keeps zero away from the remainder below.
    if (factor < 2)
        return false;
    const auto hash = static_cast<std::int64_t>(javaHashCodeForString(installationID));
    // Keeps the IDs whose hash is a multiple of the factor. "ab" hashes to 97 * 31 + 98 = 3105:
    // kept with a factor of 5, discarded with 10.
    return hash % factor != 0;
}

std::int32_t TLYEventFilter::javaHashCodeForString(const std::string &text)
{
    std::uint32_t hash = 0;
    for (const char32_t c : pf::str::toUtf32(text)) {
        // Java hashes UTF-16 units, so a character beyond 0xFFFF counts as its two surrogates. The
        // unsigned arithmetic wraps as Java's int does.
        if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            hash = hash * 31 + static_cast<std::uint32_t>(0xD800 + (v >> 10));
            hash = hash * 31 + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
        } else {
            hash = hash * 31 + static_cast<std::uint32_t>(c);
        }
    }
    return static_cast<std::int32_t>(hash);
}
