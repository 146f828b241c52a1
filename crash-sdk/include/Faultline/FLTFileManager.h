#pragma once

#include "Trellis/TRLFileLock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FLTInternalReport;

// The report store: one tree per application under the user's cache
// directory, "<cache>/com.faultline.data/<escaped bundle identifier>/v3",
// with one directory per report state ("active", "processing", "prepared",
// and "pending", which nothing fills). A report changes state by moving;
// a process that dies leaves every report in a state the next one picks up.
//
// Failures are answered by a false flag or nullopt and a system-log line.
// The controller runs every move and removal on its work queue; between
// instances of the program, report directory locks tell which reports are
// another instance's (its live report, or one it sends), package locks
// which packages it uploads.
class FLTFileManager
{
public:
    using FileBlock = std::function<void(const std::string &path, const std::string &extension)>;
    using ReportBlock = std::function<void(const std::shared_ptr<FLTInternalReport> &report,
                                           const std::string &path)>;

    FLTFileManager();

    bool createDirectoryAtPath(const std::string &path) const;
    bool removeItemAtPath(const std::string &path) const;
    bool removeContentsOfDirectoryAtPath(const std::string &directory) const;
    bool moveItemAtPath(const std::string &item, const std::string &directory) const;
    // Entries in the system's order, names starting with "." left out.
    void enumerateFilesInDirectory(const std::string &directory, const FileBlock &block) const;
    bool moveItemsFromDirectory(const std::string &source, const std::string &destination) const;
    std::optional<std::uint64_t> fileSizeAtPath(const std::string &path) const;
    // True when something other than a regular file (a link, a directory)
    // stands at `path` itself.
    bool isOtherThanRegularFileAtPath(const std::string &path) const;
    std::vector<std::string> contentsOfDirectory(const std::string &directory) const;

    std::string pathNamespace() const;
    const std::string &rootPath() const { return m_rootPath; }
    std::string structurePath() const;
    std::string activePath() const;
    std::string pendingPath() const;
    std::string processingPath() const;
    std::string preparedPath() const;
    std::vector<std::string> activePathContents() const;
    std::vector<std::string> preparedPathContents() const;
    std::vector<std::string> processingPathContents() const;

    bool prepareForNewLaunch() const;
    std::optional<std::string>
    setupNewPathForExecutionIdentifier(const std::string &identifier) const;
    // The same, with the new directory locked for the caller before any
    // other instance can see it unlocked.
    std::optional<std::string> setupLockedPathForExecutionIdentifier(const std::string &identifier,
                                                                     TRLFileLock &lock) const;
    // The report directories in `directory` that no other instance holds,
    // each now locked for the caller (the locks appended to `locks`).
    std::vector<std::string> claimReportsInDirectory(const std::string &directory,
                                                     std::vector<TRLFileLock> &locks) const;
    // Takes the lock of a report directory into `lock`; false when another
    // open descriptor holds it. An entry that is no directory has no lock
    // and counts as free (`lock` stays empty).
    static bool lockReportDirectory(const std::string &path, TRLFileLock &lock);
    // Takes the lock of a packaged report into `lock` for its upload; false
    // when another instance uploads it, or uploaded and removed it while
    // the lock was sought. A package that cannot be opened counts as free
    // (`lock` stays empty): its upload reports it.
    static bool lockPackage(const std::string &path, TRLFileLock &lock);
    // An exclusive flock on `directory`, waited for and held while the
    // result lives; empty when the directory cannot be opened. Instances
    // take it around steps in the directory that must not interleave
    // (making or claiming report directories, the launch marker).
    static TRLFileLock guardDirectory(const std::string &directory);
    void removeLegacyDirectories() const;
    // Removes the hidden partial packages ("." + boundary + ".multipartmime")
    // in "prepared" that nobody writes any more: builds that built packages
    // there left them when a process ended part way, and no listing sees
    // them. One whose flock another descriptor holds is kept, and so is one
    // changed within kAbandonedPartialPackageAge seconds, as those builds
    // never locked theirs, and one of another user. Returns how many went.
    std::size_t removeAbandonedPartialPackages() const;
    static constexpr std::int64_t kAbandonedPartialPackageAge = 24 * 60 * 60;
    // Removes the empty package at `path` unless another instance holds it.
    // Packages are written whole under a hidden name and renamed into
    // place, so an empty one is no package being written: a write that
    // never reached the disk left it, and nothing will ever fill or send
    // it. Whether it went.
    bool removeEmptyPackage(const std::string &path) const;
    void enumerateReportsInProcessingDirectory(const ReportBlock &block) const;
    void enumerateFilesInActiveDirectory(const FileBlock &block) const;
    void enumerateFilesInPreparedDirectory(const FileBlock &block) const;
    bool moveProcessingContentsToPrepared() const;
    bool movePendingToProcessing() const;
    bool removeContentsOfProcessingPath() const;
    bool removeContentsOfPendingPath() const;
    bool removeContentsOfAllPaths() const;

private:
    std::string m_rootPath;
};
