/*
 * Installs process-wide clock and UUID hooks for as long as a FixedSeams object lives, and builds
 * the expected text to compare with the logs written meanwhile. The metadata fields and their JSON
 * are two hand-kept copies of the same values, so a change to one needs the same change in the
 * other.
 */
#pragma once

// Fixed time, identifiers and metadata for the analytics tests, so that
// whole log files compare byte for byte.

#include "Tally/TLYMetadata.h"
#include "Tally/TLYSeams.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

namespace tally_fixtures {

// The clock stands at `now` until moved; UUIDs count up from 1.
class FixedSeams
{
public:
    explicit FixedSeams(double now = 1700000000.1234) : m_state(std::make_shared<State>())
    {
        m_state->now = now;
        // The hooks hold the state by shared pointer, not through this object, so a call still
        // running on another thread during destruction reads valid memory.
        auto state = m_state;
        TLYSetClockForTesting([state] { return state->now.load(); });
        TLYSetUUIDSourceForTesting([state] {
            char text[40];
            std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llu",
                          static_cast<unsigned long long>(++state->uuids));
            return std::string(text);
        });
    }
    ~FixedSeams()
    {
        TLYSetClockForTesting({});
        TLYSetUUIDSourceForTesting({});
    }
    void setNow(double now) { m_state->now = now; }

private:
    struct State
    {
        // Atomic because setNow() may run while another thread reads the clock.
        std::atomic<double> now {0};
        std::atomic<unsigned long long> uuids {0};
    };
    std::shared_ptr<State> m_state;
};

inline std::string uuid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

inline TLYMetadata::Fields metadataFields(std::optional<std::string> betaToken = std::nullopt)
{
    TLYMetadata::Fields fields;
    fields.APIKey = "0123456789abcdef0123456789abcdef01234567";
    fields.betaToken = TLYMetadata::unwrapBetaToken(betaToken);
    fields.buildVersion = "42";
    fields.bundleIdentifier = "com.example.corvane";
    fields.displayVersion = "1.2";
    fields.executionIdentifier = "EXEC";
    fields.hostModel = "LENOVO 20XW";
    fields.installationId = "INSTALL";
    fields.instanceIdentifier = "abc123";
    fields.locale = "en_GB";
    fields.numberOfCores = 8;
    fields.OSBuildVersion = "6.1.0-18-amd64";
    fields.OSDisplayVersion = "12.5.0";
    return fields;
}

// The JSON of metadataFields() started at `startedAt`.
inline std::string metadataJson(unsigned long long startedAt, bool withToken = false)
{
    return std::string("{\"generator\":\"Tally Mac SDK\\/1.3.6\",")
        + "\"api_key\":\"0123456789abcdef0123456789abcdef01234567\",\"session_id\":\"EXEC\","
        + "\"started_at\":" + std::to_string(startedAt) + ","
        + (withToken ? "\"beta_tester_token\":\"tok\"," : "")
        + "\"links_ad_support\":false,\"advertising_tracking_enabled\":false,"
        + "\"install_id\":\"INSTALL\",\"model\":\"LENOVO 20XW\",\"machine\":\"LENOVO 20XW\","
        + "\"locale\":\"en_GB\",\"os_build\":\"6.1.0-18-amd64\",\"os_version\":\"12.5.0\","
        + "\"platform\":\"Mac\",\"platform_code\":0,\"cores\":8,\"jailbroken\":false,"
        + "\"bundle_id\":\"com.example.corvane\",\"bundle_version\":\"42\","
        + "\"bundle_short_version\":\"1.2\",\"instance_id\":\"abc123\"}";
}

// One log line as the writer makes it.
inline std::string line(const std::string &time, const std::string &name, const std::string &json)
{
    // The third column counts the JSON's bytes alone, without tabs or newline: "{}" at time "1"
    // named "custom" gives 1, custom, 2, {} separated by tabs.
    return time + "\t" + name + "\t" + std::to_string(json.size()) + "\t" + json + "\n";
}

} // namespace tally_fixtures
