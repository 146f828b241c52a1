#pragma once

#include "pf/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// What can head an event log: the run's metadata record.
class TLYMetadataSerializable
{
public:
    virtual ~TLYMetadataSerializable() = default;
    virtual std::string eventName() const = 0;
    // Nullopt: there is no record, and nothing can be written under it.
    virtual std::optional<pf::Dictionary>
    dictionaryRepresentationWithStartTime(std::uint64_t startTime) const = 0;
};
