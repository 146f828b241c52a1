/*
 * Reads settings from a dictionary of sections, where each getter names its section, its key and
 * the default to use when value() finds nothing.
 */
#include "Tally/TLYSettings.h"

namespace {

constexpr const char *kAnalytics = "analytics";

} // namespace

const pf::Value &TLYSettings::value(const char *section, const char *key) const
{
    // Null here leads each getter to its default, so a TLYSettings without a dictionary still
    // answers. The controller relies on this for its clean-up limit.
    if (!m_settingsDictionary)
        return pf::Value::null();
    return m_settingsDictionary->get(section)[key];
}

std::string TLYSettings::tallyURL() const
{
    const std::string *url = value(kAnalytics, "url").stringIf();
    // An empty address counts as a missing one.
    return url && !url->empty() ? *url : std::string(kDefaultTallyURL);
}

bool TLYSettings::shouldCollectAnalytics() const
{
    return value("features", "collect_analytics").toBool(true);
}

bool TLYSettings::shouldCollectCustomEvents() const
{
    return value(kAnalytics, "track_custom_events").toBool(true);
}

bool TLYSettings::shouldCollectPredefinedEvents() const
{
    return value(kAnalytics, "track_predefined_events").toBool(true);
}

bool TLYSettings::shouldForwardToHarborAnalytics() const
{
    return value(kAnalytics, "forward_to_google_analytics").toBool(false);
}

bool TLYSettings::shouldIncludePurchaseEventsInForwardedHarborEvents() const
{
    return value(kAnalytics, "include_purchase_events_in_forwarded_events").toBool(false);
}

std::int64_t TLYSettings::maximumPayloadSize() const
{
    // A negative limit makes shouldSubmitLogAtURL() treat each log as over the limit.
    return value(kAnalytics, "max_byte_size_per_file").toInteger(8000);
}

std::int64_t TLYSettings::maxPendingSendFiles() const
{
    return value(kAnalytics, "max_pending_send_file_count").toInteger(100);
}

double TLYSettings::flushInterval() const
{
    // With 0 the controller sets up no flush timer.
    return value(kAnalytics, "flush_interval_secs").toReal(0);
}

std::int64_t TLYSettings::samplingRate() const
{
    return value(kAnalytics, "sampling_rate").toInteger(1);
}

double TLYSettings::defaultUploadTimeout() const
{
    // 21600 seconds are six hours; the low-power default below is one hour.
    return value(kAnalytics, "upload_timeout_secs").toReal(21600);
}

double TLYSettings::lowPowerUploadTimeout() const
{
    return value(kAnalytics, "low_power_upload_timeout_secs").toReal(3600);
}
