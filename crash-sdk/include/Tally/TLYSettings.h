#pragma once

#include "pf/Value.h"

#include <cstdint>
#include <memory>
#include <string>

// The analytics view of the SDK's downloaded settings. Not valid until a
// settings dictionary is known; every accessor gives its default when the
// dictionary or the key is missing. Immutable, shared freely.
class TLYSettings
{
public:
    // Under the reserved ".invalid" domain: never resolves, so without
    // downloaded settings nothing leaves the machine.
    static constexpr const char *kDefaultTallyURL = "https://events.tally.invalid/spi/v2/events";

    explicit TLYSettings(std::shared_ptr<const pf::Dictionary> settingsDictionary = nullptr)
        : m_settingsDictionary(std::move(settingsDictionary))
    { }

    bool valid() const { return m_settingsDictionary != nullptr; }
    const std::shared_ptr<const pf::Dictionary> &settingsDictionary() const
    {
        return m_settingsDictionary;
    }

    std::string tallyURL() const;
    bool shouldCollectAnalytics() const;
    bool shouldCollectCustomEvents() const;
    bool shouldCollectPredefinedEvents() const;
    bool shouldForwardToHarborAnalytics() const;
    bool shouldIncludePurchaseEventsInForwardedHarborEvents() const;
    std::int64_t maximumPayloadSize() const;
    std::int64_t maxPendingSendFiles() const;
    double flushInterval() const;
    std::int64_t samplingRate() const;
    double defaultUploadTimeout() const;
    double lowPowerUploadTimeout() const;

private:
    const pf::Value &value(const char *section, const char *key) const;

    std::shared_ptr<const pf::Dictionary> m_settingsDictionary;
};
