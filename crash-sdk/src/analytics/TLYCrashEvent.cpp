/*
 * Describes a crash as an analytics event. The payload holds the identifier and the crash state as
 * text, and description() uses the same mapping; the timestamp is stored but is not part of the
 * payload.
 */
#include "Tally/TLYCrashEvent.h"

TLYCrashEvent::TLYCrashEvent(double crashTimestamp, int crashState)
    : m_crashTimestamp(crashTimestamp), m_crashState(crashState)
{ }

std::string TLYCrashEvent::name() const
{
    return "app_crashed";
}

std::optional<pf::Dictionary> TLYCrashEvent::dictionaryRepresentation() const
{
    return pf::Dictionary {
        {"eventId", identifier()},
        {"crash_state", payloadStringForCrashState(m_crashState)},
    };
}

std::string TLYCrashEvent::description() const
{
    return "<TLYCrashEvent: " + payloadStringForCrashState(m_crashState) + ">";
}

std::string TLYCrashEvent::payloadStringForCrashState(int crashState)
{
    // States other than 1 and 2 become "unknown" rather than an error.
    switch (crashState) {
    case 1:
        return "foreground";
    case 2:
        return "background";
    default:
        return "unknown";
    }
}
