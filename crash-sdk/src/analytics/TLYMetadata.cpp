/*
 * Collects facts about the application, host and SDK instance and turns them into the metadata
 * record of an analytics log. Collection happens once, in fromTrellis, and the result is kept as a
 * set of fields. Building the record later adds the start time and reads those fields without
 * asking the system again. Facts that could not be found are left out of the record.
 */
#include "Tally/TLYMetadata.h"

#include "Trellis/TRLHelpers.h"
#include "Trellis/Trellis.h"

#include "pf/HostInfo.h"
#include "pf/Strings.h"

#include <unistd.h>

namespace {

constexpr const char *kGenerator = "Tally Mac SDK/1.3.6";

// A missing value leaves its key out, so a reader can tell "unknown" from an empty string.
void setIfPresent(pf::Dictionary &dictionary, const char *key,
                  const std::optional<std::string> &value)
{
    if (value)
        dictionary.set(key, *value);
}

std::uint32_t processorCount()
{
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, which would become a huge number when made unsigned; 0 is
    // reported instead.
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

} // namespace

TLYMetadata TLYMetadata::fromTrellis(Trellis &trellis, const Text &betaToken)
{
    Fields fields;
    try {
        fields.APIKey = trellis.APIKey();
    } catch (...) {
        // An unusable configuration has no key; the record leaves it out.
    }
    // What is stored is the bare token, or nothing if the wrapper has another form.
    fields.betaToken = unwrapBetaToken(betaToken);
    fields.buildVersion = TRLApplicationBuildVersion();
    fields.bundleIdentifier = TRLEscapedBundleIdentifier();
    fields.displayVersion = TRLApplicationDisplayVersion();
    fields.executionIdentifier = trellis.executionIdentifier();
    fields.hostModel = TRLHostModelName();
    fields.installationId = trellis.installID();
    fields.instanceIdentifier = trellis.instanceIdentifier();
    fields.locale = pf::HostInfo::localeIdentifier();
    fields.numberOfCores = processorCount();
    fields.OSBuildVersion = TRLOSBuildVersion();
    fields.OSDisplayVersion = TRLOSDisplayVersion();
    return TLYMetadata(std::move(fields));
}

TLYMetadata::Text TLYMetadata::unwrapBetaToken(const Text &token)
{
    if (!token)
        return std::nullopt;
    const std::vector<std::string> parts = pf::str::split(*token, ":");
    // Exactly two parts with "2" in front are accepted: "2:abc" gives "abc", while "abc", "1:abc"
    // and "2:a:b" give nothing.
    if (parts.size() == 2 && parts[0] == "2")
        return parts[1];
    return std::nullopt;
}

std::string TLYMetadata::eventName() const
{
    return "metadata";
}

std::optional<pf::Dictionary>
TLYMetadata::dictionaryRepresentationWithStartTime(std::uint64_t startTime) const
{
    const Fields &f = m_fields;
    pf::Dictionary record;
    record.set("generator", kGenerator);
    setIfPresent(record, "api_key", f.APIKey);
    setIfPresent(record, "session_id", f.executionIdentifier);
    // The start time comes from the caller, so one metadata object can serve several logs.
    record.set("started_at", static_cast<unsigned long long>(startTime));
    setIfPresent(record, "beta_tester_token", f.betaToken);
    record.set("links_ad_support", false);
    record.set("advertising_tracking_enabled", false);
    setIfPresent(record, "install_id", f.installationId);
    setIfPresent(record, "model", f.hostModel);
    // Both "model" and "machine" carry the host model, so they appear or are missing together.
    setIfPresent(record, "machine", f.hostModel);
    setIfPresent(record, "locale", f.locale);
    setIfPresent(record, "os_build", f.OSBuildVersion);
    setIfPresent(record, "os_version", f.OSDisplayVersion);
    record.set("platform", f.platform);
    record.set("platform_code", static_cast<unsigned long long>(f.platformCode));
    record.set("cores", static_cast<unsigned long long>(f.numberOfCores));
    record.set("jailbroken", f.isJailbroken);
    setIfPresent(record, "bundle_id", f.bundleIdentifier);
    setIfPresent(record, "bundle_version", f.buildVersion);
    setIfPresent(record, "bundle_short_version", f.displayVersion);
    setIfPresent(record, "instance_id", f.instanceIdentifier);
    return record;
}
