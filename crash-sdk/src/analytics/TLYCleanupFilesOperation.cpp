/*
 * Sorts what earlier runs left in a directory and reports what is still worth processing. One pass
 * divides the unlocked regular files into logs, gzips and packages and deletes whatever fits none
 * of these. Gzips that still have their log are then dropped, packages are trimmed to the newest
 * ones, and the success block receives the three resulting sets. Files locked by someone are
 * neither deleted nor reported.
 */
#include "Tally/TLYCleanupFilesOperation.h"

#include "Tally/TLYFileUtils.h"
#include "Tally/TLYLogger.h"
#include "Trellis/TRLFileLock.h"

#include "pf/Files.h"

#include <algorithm>
#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

// Links, pipes and directories are no files of the kit, whatever their
// names: they count among the other entries.
bool isRegularEntry(const std::string &path)
{
    // lstat judges a link itself rather than its target, so a link to a regular file does not
    // pass.
    struct stat status
    { };
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Only Busy counts as locked; a file that vanished meanwhile does not. The lock is taken just as a
// probe and its handle is discarded at once, so the answer describes that moment and reserves
// nothing.
bool isLockedElsewhere(const std::string &path)
{
    TRLFileLock::Outcome outcome = TRLFileLock::Outcome::Taken;
    (void)TRLFileLock::tryLock(path, &outcome);
    return outcome == TRLFileLock::Outcome::Busy;
}

} // namespace

TLYCleanupFilesOperation::TLYCleanupFilesOperation(std::string directoryUrl,
                                                   std::uint64_t maximumPendingMultipartFiles)
    : m_directoryUrl(std::move(directoryUrl))
    , m_maximumPendingMultipartFiles(maximumPendingMultipartFiles)
{ }

// Accepts the 8-4-4-4-12 layout with dashes at offsets 8, 13, 18 and 23. Lower-case hex digits are
// refused, so a package named with them is deleted by main().
bool TLYCleanupFilesOperation::isUpperCaseUUID(const std::string &text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

void TLYCleanupFilesOperation::main()
{
    // Keyed by stem, so that a log and the gzip made from it can be matched below.
    std::map<std::string, std::string> logs;
    std::map<std::string, std::string> compressed;
    Paths packages;
    for (const std::string &path : TLYFileUtils::allFilesInDirectory(m_directoryUrl)) {
        const std::string extension = TLYFileUtils::extension(path);
        const std::string stem = TLYFileUtils::stem(path);
        if (!isRegularEntry(path)) {
            (void)pf::files::removeItem(path);
        } else if (isLockedElsewhere(path)) {
            // On its way through another instance's chain (or this one's):
            // the log being written, a rotated log, a gzip, a package or
            // the partial file of one of them.
            continue;
        } else if (extension == "log") {
            logs[stem] = path;
        } else if (extension == "gz") {
            compressed[stem] = path;
        } else if (extension == "multipartmime" && isUpperCaseUUID(stem)) {
            packages.insert(path);
        } else {
            (void)pf::files::removeItem(path);
        }
    }
    // Where both exist the log wins and its gzip goes, since the log can be compressed again. If
    // the removal fails, the gzip is still left out of the report.
    for (const auto &[stem, path] : logs) {
        const auto found = compressed.find(stem);
        if (found == compressed.end())
            continue;
        if (const pf::OptError error = pf::files::removeItem(found->second))
            TLYLogger::sharedLogger().logWithLabel("CleanupOperation", "Failed to remove %s: %s",
                                                   found->second.c_str(),
                                                   error->localizedDescription().c_str());
        compressed.erase(found);
    }
    Paths logPaths;
    for (const auto &entry : logs)
        logPaths.insert(entry.second);
    Paths compressedPaths;
    for (const auto &entry : compressed)
        compressedPaths.insert(entry.second);
    const Paths kept = URLsByRemovingOldFiles(packages, m_maximumPendingMultipartFiles);
    if (m_successBlock)
        m_successBlock(logPaths, compressedPaths, kept);
}

TLYCleanupFilesOperation::Paths
TLYCleanupFilesOperation::URLsByRemovingOldFiles(const Paths &paths, std::uint64_t maximum)
{
    if (paths.size() <= maximum)
        return paths;
    // A file whose creation date cannot be read gets -1e300, which sorts it as the oldest and
    // makes it the first to go.
    std::vector<std::pair<double, std::string>> dated;
    for (const std::string &path : paths)
        dated.emplace_back(TLYFileUtils::fileCreatedDateAtURL(path, -1e300), path);
    // Newest first; the stable sort leaves files of equal date in the order the set gave them.
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    Paths kept;
    // With five packages and a maximum of 3, indexes 0 to 2 are kept and the two oldest are
    // deleted.
    for (std::size_t i = 0; i < dated.size(); ++i) {
        if (i < maximum)
            kept.insert(dated[i].second);
        else
            (void)pf::files::removeItem(dated[i].second);
    }
    return kept;
}
