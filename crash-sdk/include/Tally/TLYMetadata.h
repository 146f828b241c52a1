#pragma once

#include "Tally/TLYMetadataSerializable.h"

#include <optional>
#include <string>

class Trellis;

// The record of this run and host that heads every event log. Filled once,
// then read only: safe to share between threads.
class TLYMetadata : public TLYMetadataSerializable
{
public:
    using Text = std::optional<std::string>;

    // The values a record is made of; tests fill them by hand.
    struct Fields
    {
        Text APIKey;
        Text betaToken;
        Text buildVersion;
        Text bundleIdentifier;
        Text displayVersion;
        Text executionIdentifier;
        Text hostModel;
        Text installationId;
        Text instanceIdentifier;
        bool isJailbroken = false;
        Text locale;
        std::uint32_t numberOfCores = 0;
        Text OSBuildVersion;
        Text OSDisplayVersion;
        std::string platform = "Mac";
        std::uint64_t platformCode = 0;
    };

    explicit TLYMetadata(Fields fields) : m_fields(std::move(fields)) { }
    // From the SDK core, the main bundle and the host; the token unwrapped.
    static TLYMetadata fromTrellis(Trellis &trellis, const Text &betaToken);
    // "2:<token>" gives <token>; anything else none.
    static Text unwrapBetaToken(const Text &token);

    std::string eventName() const override;
    std::optional<pf::Dictionary>
    dictionaryRepresentationWithStartTime(std::uint64_t startTime) const override;

    const Fields &fields() const { return m_fields; }

private:
    Fields m_fields;
};
