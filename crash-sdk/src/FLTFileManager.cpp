/*
 * Manages the directory tree in which crash reports wait on disk: active, pending, processing and
 * prepared, below a versioned folder in the user's cache. Callers create a report directory under
 * active, move items between the stages, and list or delete what a stage holds. Advisory locks let
 * several running instances share the tree: a short-lived guard on a stage directory covers
 * creating or claiming, while a separate lock on the report itself outlasts it.
 * removeLegacyDirectories belongs before prepareForNewLaunch, since it can delete the whole root.
 */
#include "Faultline/FLTFileManager.h"

#include "Faultline/FLTInternalReport.h"

#include "Trellis/TRLHelpers.h"

#include "Faultline/FLTUtilities.h"

#include "pf/Files.h"
#include "pf/Log.h"
#include "pf/StandardPaths.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The extension comes without its dot: "a.b.txt" gives "txt". A name with no dot, or whose last
// dot is its first character, such as ".profile", gives an empty string.
std::string extensionOf(const std::string &name)
{
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

std::string describe(const pf::OptError &error)
{
    return error ? error->localizedDescription() : std::string("unknown error");
}

// A report directory (or the store directory that holds them) opened to
// be locked; a link in its place is not followed.
int openDirectory(const std::string &path)
{
    return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLink(const std::string &path)
{
    struct stat status
    { };
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The leading dot is cut off before the extension is looked up, so ".abc.multipartmime" matches,
// while ".multipartmime" becomes "multipartmime", which has no extension.
bool isPartialPackageName(const std::string &name)
{
    return name.size() > 1 && name[0] == '.' && extensionOf(name.substr(1)) == "multipartmime";
}

} // namespace

// Waits until the directory's exclusive lock is free. If it cannot be opened or locked, the caller
// gets an empty lock and carries on unguarded. The guard lasts as long as the returned object;
// asking again for the same directory while holding it would wait on itself.
TRLFileLock FLTFileManager::guardDirectory(const std::string &directory)
{
    TRLFileLock guard(openDirectory(directory), TRLFileLock::Mode::Exclusive,
                      TRLFileLock::Wait::Yes);
    return guard.isLocked() ? std::move(guard) : TRLFileLock();
}

FLTFileManager::FLTFileManager()
    : m_rootPath(
        FLTJoinPath(FLTJoinPath(pf::paths::cacheHome(), "com.faultline.data"), pathNamespace()))
{ }

bool FLTFileManager::createDirectoryAtPath(const std::string &path) const
{
    const pf::OptError error = pf::files::createDirectory(path, true, 0755);
    if (error)
        pf::log::warning("FileManager", "Unable to create directory %s", describe(error).c_str());
    return !error;
}

bool FLTFileManager::removeItemAtPath(const std::string &path) const
{
    const pf::OptError error = pf::files::removeItem(path);
    if (error)
        pf::log::warning("FileManager", "Failed to remove file '%s' : %s", path.c_str(),
                         describe(error).c_str());
    return !error;
}

bool FLTFileManager::removeContentsOfDirectoryAtPath(const std::string &directory) const
{
    bool all = true;
    enumerateFilesInDirectory(directory, [&](const std::string &path, const std::string &) {
        // The removal stands on the left of && so that it still runs after an earlier failure: if
        // the first of three entries fails, the other two are still tried and the result is false.
        all = removeItemAtPath(path) && all;
    });
    return all;
}

bool FLTFileManager::moveItemAtPath(const std::string &item, const std::string &directory) const
{
    if (item.empty() || directory.empty()) {
        pf::log::warning("FileManager", "Failed to move file, inputs invalid");
        return false;
    }
    const std::string destination = FLTJoinPath(directory, FLTLastPathComponent(item));
    const pf::OptError error = pf::files::moveItem(item, destination);
    if (error)
        pf::log::warning("FileManager", "Failed to move file: %s", describe(error).c_str());
    return !error;
}

// A directory that cannot be opened counts as empty: the block is not called and nothing is
// logged. Skipping names that start with a dot covers "." and ".." and also keeps partial packages
// out of the listings.
void FLTFileManager::enumerateFilesInDirectory(const std::string &directory,
                                               const FileBlock &block) const
{
    DIR *stream = opendir(directory.c_str());
    if (!stream)
        return;
    // The names are gathered and the stream closed before the block runs, because blocks here move
    // or delete entries, and changing a directory during readdir can make the walk unreliable.
    std::vector<std::string> names;
    while (const dirent *entry = readdir(stream)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(stream);
    for (const std::string &name : names)
        block(FLTJoinPath(directory, name), extensionOf(name));
}

// Unlike the bulk removal, this stops moving at the first failure; items moved before it stay at
// the destination. A missing or empty source returns true.
bool FLTFileManager::moveItemsFromDirectory(const std::string &source,
                                            const std::string &destination) const
{
    bool ok = true;
    enumerateFilesInDirectory(source, [&](const std::string &path, const std::string &) {
        if (ok)
            ok = moveItemAtPath(path, destination);
    });
    return ok;
}

std::optional<std::uint64_t> FLTFileManager::fileSizeAtPath(const std::string &path) const
{
    struct stat status
    { };
    if (stat(path.c_str(), &status) != 0) {
        pf::log::warning("Client", "Unable to read file size: %s", strerror(errno));
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// A link counts as not regular even if it leads to a regular file. A path that cannot be examined
// gives false.
bool FLTFileManager::isOtherThanRegularFileAtPath(const std::string &path) const
{
    struct stat status
    { };
    return lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

std::vector<std::string> FLTFileManager::contentsOfDirectory(const std::string &directory) const
{
    std::vector<std::string> paths;
    enumerateFilesInDirectory(
        directory, [&](const std::string &path, const std::string &) { paths.push_back(path); });
    return paths;
}

std::string FLTFileManager::pathNamespace() const
{
    return TRLEscapedBundleIdentifier().value_or("");
}

std::string FLTFileManager::structurePath() const
{
    return FLTJoinPath(m_rootPath, "v3");
}

std::string FLTFileManager::activePath() const
{
    return FLTJoinPath(structurePath(), "active");
}

std::string FLTFileManager::pendingPath() const
{
    return FLTJoinPath(structurePath(), "pending");
}

std::string FLTFileManager::processingPath() const
{
    return FLTJoinPath(structurePath(), "processing");
}

std::string FLTFileManager::preparedPath() const
{
    return FLTJoinPath(structurePath(), "prepared");
}

std::vector<std::string> FLTFileManager::activePathContents() const
{
    return contentsOfDirectory(activePath());
}

std::vector<std::string> FLTFileManager::preparedPathContents() const
{
    return contentsOfDirectory(preparedPath());
}

std::vector<std::string> FLTFileManager::processingPathContents() const
{
    return contentsOfDirectory(processingPath());
}

bool FLTFileManager::prepareForNewLaunch() const
{
    return createDirectoryAtPath(activePath()) && createDirectoryAtPath(processingPath())
        && createDirectoryAtPath(preparedPath());
}

std::optional<std::string>
FLTFileManager::setupNewPathForExecutionIdentifier(const std::string &identifier) const
{
    const std::string path = FLTJoinPath(activePath(), identifier);
    if (identifier.empty() || !createDirectoryAtPath(path))
        return std::nullopt;
    return path;
}

// A path can come back without the lock: if another holder has the directory, only a warning is
// logged. The caller must keep the lock object for as long as the report is in use.
std::optional<std::string>
FLTFileManager::setupLockedPathForExecutionIdentifier(const std::string &identifier,
                                                      TRLFileLock &lock) const
{
    // So that no instance finds the new directory before it is locked.
    const TRLFileLock guard = guardDirectory(activePath());
    const auto path = setupNewPathForExecutionIdentifier(identifier);
    if (path && !lockReportDirectory(*path, lock))
        pf::log::warning("FileManager", "Report directory %s is locked elsewhere", path->c_str());
    return path;
}

// Returns the reports this instance may work on and appends their locks, which the caller must
// keep until it is done with the paths. The guard ends on return; from then on the individual
// locks alone keep other instances away.
std::vector<std::string>
FLTFileManager::claimReportsInDirectory(const std::string &directory,
                                        std::vector<TRLFileLock> &locks) const
{
    const TRLFileLock guard = guardDirectory(directory);
    std::vector<std::string> claimed;
    for (const std::string &path : contentsOfDirectory(directory)) {
        // Reports are directories made here: a link in the place of one is
        // not followed to process and send the files it leads to.
        if (isLink(path)) {
            pf::log::warning("FileManager", "Removing %s: a link, not a report", path.c_str());
            removeItemAtPath(path);
            continue;
        }
        TRLFileLock lock;
        if (!lockReportDirectory(path, lock)) {
            pf::log::info("FileManager", "Leaving %s to the instance that holds it", path.c_str());
            continue;
        }
        claimed.push_back(path);
        // A report can be claimed without a lock, for instance where locking is unsupported, so
        // the locks may be fewer than the returned paths and must not be matched to them by index.
        if (lock)
            locks.push_back(std::move(lock));
    }
    return claimed;
}

// False means that another holder has the lock. If the lock could not be had for a different
// reason, the result is true and the caller's lock is left as it was, so check the lock itself
// when holding it matters.
bool FLTFileManager::lockReportDirectory(const std::string &path, TRLFileLock &lock)
{
    TRLFileLock taken(openDirectory(path), TRLFileLock::Mode::Exclusive, TRLFileLock::Wait::No);
    if (taken.outcome() == TRLFileLock::Outcome::Busy)
        return false;
    if (taken.isLocked())
        lock = std::move(taken);
    return true;
}

// O_NONBLOCK keeps the open from waiting if a FIFO stands at the path. A file removed between
// being opened and being locked is refused too, as the lock would protect nothing under that name.
bool FLTFileManager::lockPackage(const std::string &path, TRLFileLock &lock)
{
    TRLFileLock taken(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                      TRLFileLock::Mode::Exclusive, TRLFileLock::Wait::No);
    if (taken.outcome() == TRLFileLock::Outcome::Busy || taken.isRemoved())
        return false;
    if (taken.isLocked())
        lock = std::move(taken);
    return true;
}

// The presence of "sendable" marks the older layout. The whole root then goes, including the v3
// tree below it.
void FLTFileManager::removeLegacyDirectories() const
{
    if (!pf::files::exists(FLTJoinPath(m_rootPath, "sendable")))
        return;
    const pf::OptError error = pf::files::removeItem(m_rootPath);
    if (error)
        pf::log::warning("Faultline:FileManager", "Unable to remove legacy directory structure %s",
                         describe(error).c_str());
    pf::log::info("Faultline:FileManager", "Removed legacy structure at %s", m_rootPath.c_str());
}

// Reads the directory itself because enumerateFilesInDirectory hides names that start with a dot.
std::size_t FLTFileManager::removeAbandonedPartialPackages() const
{
    const std::string directory = preparedPath();
    DIR *stream = opendir(directory.c_str());
    if (!stream)
        return 0;
    std::vector<std::string> partials;
    while (const dirent *entry = readdir(stream)) {
        if (isPartialPackageName(entry->d_name))
            partials.emplace_back(entry->d_name);
    }
    std::size_t removed = 0;
    // The stream must stay open through this loop: dirfd(stream) is the directory that the bare
    // names belong to.
    for (const std::string &name : partials) {
        if (pf::files::removeIfAbandoned(dirfd(stream), name,
                                         std::chrono::seconds(kAbandonedPartialPackageAge))) {
            pf::log::info("FileManager", "Removed the abandoned partial package %s", name.c_str());
            ++removed;
        }
    }
    closedir(stream);
    return removed;
}

// The lock is taken before the size is read, so a file that its holder is still filling is not
// judged empty. False covers a package that is busy, missing, not regular or not empty, as well as
// a failed removal.
bool FLTFileManager::removeEmptyPackage(const std::string &path) const
{
    TRLFileLock lock;
    struct stat status
    { };
    if (!lockPackage(path, lock) || lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_size != 0)
        return false;
    pf::log::warning("FileManager", "Removing %s: an empty package, never to be sent",
                     path.c_str());
    return removeItemAtPath(path);
}

void FLTFileManager::enumerateReportsInProcessingDirectory(const ReportBlock &block) const
{
    enumerateFilesInDirectory(processingPath(), [&](const std::string &path, const std::string &) {
        block(FLTInternalReport::reportWithPath(path), path);
    });
}

void FLTFileManager::enumerateFilesInActiveDirectory(const FileBlock &block) const
{
    enumerateFilesInDirectory(activePath(), block);
}

void FLTFileManager::enumerateFilesInPreparedDirectory(const FileBlock &block) const
{
    enumerateFilesInDirectory(preparedPath(), block);
}

bool FLTFileManager::moveProcessingContentsToPrepared() const
{
    return moveItemsFromDirectory(processingPath(), preparedPath());
}

bool FLTFileManager::movePendingToProcessing() const
{
    return moveItemsFromDirectory(pendingPath(), processingPath());
}

bool FLTFileManager::removeContentsOfProcessingPath() const
{
    return removeContentsOfDirectoryAtPath(processingPath());
}

bool FLTFileManager::removeContentsOfPendingPath() const
{
    return removeContentsOfDirectoryAtPath(pendingPath());
}

// Reports skipped because another instance holds them do not make the result false, and neither
// does a partial package left behind.
bool FLTFileManager::removeContentsOfAllPaths() const
{
    // Reports another running instance holds (its live one, one it sends)
    // are its own to remove.
    const auto removeUnheld = [this](const std::string &directory) {
        // Keeps the claims until the removals below are done; they are released when the lambda
        // returns.
        std::vector<TRLFileLock> locks;
        bool all = true;
        for (const std::string &path : claimReportsInDirectory(directory, locks))
            all = removeItemAtPath(path) && all;
        return all;
    };
    bool all = removeUnheld(processingPath());
    all = removeContentsOfPendingPath() && all;
    all = removeContentsOfDirectoryAtPath(preparedPath()) && all;
    removeAbandonedPartialPackages();
    all = removeUnheld(activePath()) && all;
    return all;
}
