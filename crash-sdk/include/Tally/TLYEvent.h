#pragma once

#include "Tally/TLYSeams.h"

#include "pf/Value.h"

#include <cstdint>

#include <optional>
#include <string>

// One analytics record. The log writer takes its name, time and dictionary
// form; the controller its name and flush flag. Made on any thread (time and
// identifier are taken then), immutable afterwards, so shared freely.
class TLYEvent
{
public:
    TLYEvent();
    virtual ~TLYEvent();

    virtual std::string name() const;
    // Nullopt: the event cannot be written (it is dropped, with a line).
    virtual std::optional<pf::Dictionary> dictionaryRepresentation() const;
    virtual bool triggersFlush() const;
    virtual std::string description() const;

    // Seconds since 1970.
    virtual double timestamp() const { return m_timestamp; }
    std::string identifier() const { return std::string(m_identifier, m_identifierLength); }

private:
    double m_timestamp;
    // Kept in place: the caller's thread allocates nothing for it.
    char m_identifier[kTLYUUIDLength];
    std::uint8_t m_identifierLength;
};
