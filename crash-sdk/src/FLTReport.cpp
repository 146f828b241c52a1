/*
 * Presents one report directory to the host program. Dates, versions and the crash flag come from
 * the internal report and pass through a cache that is filled once, while custom keys are read
 * from key-value files in the directory. A report built with prefetchData is a read-only snapshot
 * that loads its values at once and drops new ones. Any other report accepts new values while the
 * context is initialised and reads its custom keys from disk at each request.
 */
#include "Faultline/FLTReport.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTUtilities.h"

namespace {

constexpr uint32_t kWritesBeforeCompaction = 64;
constexpr uint32_t kDefaultMaximumUserKeys = 64;

} // namespace

FLTReport::FLTReport(std::shared_ptr<FLTInternalReport> internalReport, bool prefetchData)
    : m_internalReport(std::move(internalReport)), m_readOnly(prefetchData)
{
    // The file paths are joined once here, so a later change of the internal report's path does
    // not reach the two storages.
    const std::string &directory = m_internalReport->path();
    // The limits are those the current run's key-value writer keeps.
    const FLTUserLoggingKVStorage *live = FLTUserLoggingUserKVStorage();
    m_userStorage
        = {FLTJoinPath(directory, FLTUserIncrementalKVFile),
           FLTJoinPath(directory, FLTUserCompactedKVFile), kWritesBeforeCompaction,
           live && FLTUserLoggingIsInitialized() ? live->maximumKeys : kDefaultMaximumUserKeys};
    m_internalStorage = {FLTJoinPath(directory, FLTInternalIncrementalKVFile),
                         FLTJoinPath(directory, FLTInternalCompactedKVFile),
                         kWritesBeforeCompaction, FLTUserLoggingInternalKeyLimit};
    // Filling the cache now lets the cached getters answer from memory even after the directory
    // has been moved or deleted.
    if (prefetchData) {
        identifier();
        cache();
    }
}

bool FLTReport::canRecordNewValues() const
{
    return !m_readOnly && FLTContextIsInitialized();
}

void FLTReport::recordValueForInternalKey(const std::optional<std::string> &value,
                                          const std::string &key)
{
    if (!canRecordNewValues())
        return;
    // One mutex serves both the internal and the user keys, since each write also updates a
    // counter that belongs to this object.
    std::lock_guard lock(m_mutex);
    FLTUserLoggingRecordKeyValue(key, value, &m_internalStorage, &m_internalCounter);
}

void FLTReport::recordValueForUserKey(const std::optional<std::string> &value,
                                      const std::string &key)
{
    if (!canRecordNewValues())
        return;
    std::lock_guard lock(m_mutex);
    FLTUserLoggingRecordKeyValue(key, value, &m_userStorage, &m_userCounter);
}

void FLTReport::setUserIdentifier(const std::optional<std::string> &value)
{
    recordValueForInternalKey(value, "com.faultline.user-id");
}

void FLTReport::setUserName(const std::optional<std::string> &value)
{
    recordValueForInternalKey(value, "com.faultline.user-name");
}

void FLTReport::setUserEmail(const std::optional<std::string> &value)
{
    recordValueForInternalKey(value, "com.faultline.user-email");
}

FLTReport::CustomKeys FLTReport::readCustomKeys() const
{
    // When no entries can be had, the caller gets an empty map and cannot tell that from a report
    // without keys.
    return FLTUserLoggingGetCompactedKVEntries(&m_userStorage, true).value_or(CustomKeys {});
}

const FLTReport::Cache &FLTReport::cache() const
{
    // The first getter to arrive pays for loading every field, custom keys included, and threads
    // arriving meanwhile wait for it. The values stay as they were at that moment, which is why
    // customKeys() goes round the cache for a live report.
    std::call_once(m_cacheOnce, [this] {
        const FLTInternalReport &report = *m_internalReport;
        m_cache.bundleVersion = report.bundleVersion();
        m_cache.bundleShortVersionString = report.bundleShortVersionString();
        m_cache.dateCreated = report.dateCreated();
        m_cache.crashedOnDate = report.crashedOnDate();
        m_cache.OSVersion = report.OSVersion();
        m_cache.OSBuildVersion = report.OSBuildVersion();
        m_cache.isCrash = report.isCrash();
        m_cache.customKeys = readCustomKeys();
    });
    return m_cache;
}

std::string FLTReport::identifier() const
{
    return m_internalReport->identifier();
}

FLTReport::CustomKeys FLTReport::customKeys() const
{
    // A live report's keys change while the run goes on.
    return m_readOnly ? cache().customKeys : readCustomKeys();
}

std::optional<std::string> FLTReport::bundleVersion() const
{
    return cache().bundleVersion;
}

std::optional<std::string> FLTReport::bundleShortVersionString() const
{
    return cache().bundleShortVersionString;
}

std::optional<double> FLTReport::dateCreated() const
{
    return cache().dateCreated;
}

std::optional<double> FLTReport::crashedOnDate() const
{
    return cache().crashedOnDate;
}

std::optional<std::string> FLTReport::OSVersion() const
{
    return cache().OSVersion;
}

std::optional<std::string> FLTReport::OSBuildVersion() const
{
    return cache().OSBuildVersion;
}

bool FLTReport::isCrash() const
{
    return cache().isCrash;
}
