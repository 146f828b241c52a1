/*
 * Stamps an event with the current time and a new identifier on construction, and supplies the
 * plain defaults: the name "unknown", an empty payload and no flush.
 */
#include "Tally/TLYEvent.h"

#include "Tally/TLYSeams.h"

TLYEvent::TLYEvent()
    : m_timestamp(TLYNow()), m_identifierLength(static_cast<std::uint8_t>(TLYNewUUID(m_identifier)))
{ }

TLYEvent::~TLYEvent() = default;

std::string TLYEvent::name() const
{
    return "unknown";
}

std::optional<pf::Dictionary> TLYEvent::dictionaryRepresentation() const
{
    return pf::Dictionary {};
}

bool TLYEvent::triggersFlush() const
{
    return false;
}

std::string TLYEvent::description() const
{
    return "<TLYEvent: " + name() + ">";
}
