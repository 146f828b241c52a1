#pragma once

#include "Faultline/FLTUserLogging.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class FLTInternalReport;

// A report as the host program sees it. A live report (the current run's)
// records custom keys and the user's identity into its key-value files; a
// prefetched one (a report of an earlier run, handed to the host's
// delegate) reads everything at once, stays usable after its directory has
// moved, and records nothing. Safe from any thread.
class FLTReport
{
public:
    using CustomKeys = std::map<std::string, std::optional<std::string>>;

    FLTReport(std::shared_ptr<FLTInternalReport> internalReport, bool prefetchData);
    explicit FLTReport(std::shared_ptr<FLTInternalReport> internalReport)
        : FLTReport(std::move(internalReport), false)
    { }

    const FLTUserLoggingKVStorage &internalKVStorage() const { return m_internalStorage; }
    const FLTUserLoggingKVStorage &userKVStorage() const { return m_userStorage; }
    bool canRecordNewValues() const;
    void recordValueForInternalKey(const std::optional<std::string> &value, const std::string &key);
    void recordValueForUserKey(const std::optional<std::string> &value, const std::string &key);
    void setObjectValue(const std::optional<std::string> &value, const std::string &key)
    {
        recordValueForUserKey(value, key);
    }
    void setUserIdentifier(const std::optional<std::string> &value);
    void setUserName(const std::optional<std::string> &value);
    void setUserEmail(const std::optional<std::string> &value);

    std::string identifier() const;
    CustomKeys customKeys() const;
    std::optional<std::string> bundleVersion() const;
    std::optional<std::string> bundleShortVersionString() const;
    // Seconds since 1970.
    std::optional<double> dateCreated() const;
    std::optional<double> crashedOnDate() const;
    std::optional<std::string> OSVersion() const;
    std::optional<std::string> OSBuildVersion() const;
    bool isCrash() const;

    const std::shared_ptr<FLTInternalReport> &internalReport() const { return m_internalReport; }

private:
    struct Cache
    {
        std::optional<std::string> bundleVersion;
        std::optional<std::string> bundleShortVersionString;
        std::optional<double> dateCreated;
        std::optional<double> crashedOnDate;
        std::optional<std::string> OSVersion;
        std::optional<std::string> OSBuildVersion;
        bool isCrash = false;
        CustomKeys customKeys;
    };
    CustomKeys readCustomKeys() const;
    const Cache &cache() const;

    std::shared_ptr<FLTInternalReport> m_internalReport;
    FLTUserLoggingKVStorage m_internalStorage;
    FLTUserLoggingKVStorage m_userStorage;
    uint32_t m_internalCounter = 0;
    uint32_t m_userCounter = 0;
    bool m_readOnly = false;
    mutable std::once_flag m_cacheOnce;
    mutable Cache m_cache;
    mutable std::mutex m_mutex;
};
