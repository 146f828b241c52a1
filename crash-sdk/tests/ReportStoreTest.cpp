// The report store's tree and the report objects that read it.

#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"

#include "pf/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests the on-disk report store and the report objects that read from it, against a real
// directory tree in a fresh temporary directory. SetUp points XDG_CACHE_HOME into that directory
// before it constructs the store, and TearDown restores the variable and deletes the tree. The
// tests first call prepareForNewLaunch to create the active, processing and prepared directories,
// then plant files, directories, links or locks by hand and check what the store lists, claims,
// moves or deletes. Where two running instances are needed, a second FLTFileManager in this
// process shares the same tree, and the TRLFileLock objects decide which reports each may take.
class StoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/crashkit-store-XXXXXX";
        m_root = mkdtemp(pattern);
        const char *previous = getenv("XDG_CACHE_HOME");
        // Copied into a string because the setenv below may invalidate the pointer from getenv.
        // The optional keeps "was not set" apart from "was set to an empty value", and TearDown
        // restores each of them differently.
        m_previousCache = previous ? std::optional<std::string>(previous) : std::nullopt;
        setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
        // Constructed only after the variable is set, so that the store's root falls inside the
        // temporary directory and not in the user's real cache.
        m_store = std::make_unique<FLTFileManager>();
    }
    void TearDown() override
    {
        if (m_previousCache)
            setenv("XDG_CACHE_HOME", m_previousCache->c_str(), 1);
        else
            unsetenv("XDG_CACHE_HOME");
        pf::files::removeItem(m_root);
    }
    // Creates the file or truncates an existing one. The temporary stream closes at the end of the
    // statement, so the text is on disk before the caller goes on. The parent directory must
    // already exist, as a failed open is not reported.
    static void touch(const std::string &path, const std::string &text = "")
    {
        std::ofstream(path) << text;
    }
    static bool exists(const std::string &path) { return pf::files::exists(path); }

    std::string m_root;
    std::optional<std::string> m_previousCache;
    std::unique_ptr<FLTFileManager> m_store;
};

TEST_F(StoreTest, launchBuildsTheTreeUnderTheCacheDirectory)
{
    // rfind with position 0 can only match at the start, which makes this a prefix test. It runs
    // before prepareForNewLaunch: the path is known before the tree exists.
    EXPECT_EQ(m_store->rootPath().rfind(m_root + "/cache/com.faultline.data", 0), 0u);
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    EXPECT_TRUE(pf::files::isDirectory(m_store->activePath()));
    EXPECT_TRUE(pf::files::isDirectory(m_store->processingPath()));
    EXPECT_TRUE(pf::files::isDirectory(m_store->preparedPath()));
    // A launch creates three of the directories; the pending one is not among them.
    EXPECT_FALSE(exists(m_store->pendingPath()));
    const auto first = m_store->setupNewPathForExecutionIdentifier("abc");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, m_store->activePath() + "/abc");
    // Asking again for the same identifier succeeds with the same path, although the first call
    // has already set it up. An empty identifier yields no path.
    EXPECT_EQ(m_store->setupNewPathForExecutionIdentifier("abc"), first);
    EXPECT_FALSE(m_store->setupNewPathForExecutionIdentifier(""));
}

TEST_F(StoreTest, directoryOperationsSkipDotNamesAndStopMovingAtTheFirstFailure)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    const std::string prepared = m_store->preparedPath();
    touch(prepared + "/.DS_Store");
    touch(prepared + "/one.multipartmime");
    // Listings hold full paths, not bare names, and leave out the dot file.
    EXPECT_EQ(m_store->preparedPathContents(),
              std::vector<std::string> {prepared + "/one.multipartmime"});
    std::vector<std::string> extensions;
    m_store->enumerateFilesInPreparedDirectory(
        [&](const std::string &, const std::string &extension) {
            extensions.push_back(extension);
        });
    // The extension is passed without its leading dot.
    EXPECT_EQ(extensions, std::vector<std::string> {"multipartmime"});
    // Success does not mean an empty directory: the dot file stays behind, and the call still
    // returns true. The same holds below, when nothing but the dot file is left.
    EXPECT_TRUE(m_store->removeContentsOfAllPaths());
    EXPECT_TRUE(exists(prepared + "/.DS_Store"));
    EXPECT_FALSE(exists(prepared + "/one.multipartmime"));
    EXPECT_TRUE(m_store->removeContentsOfDirectoryAtPath(prepared));

    // Moving three entries whose second (in listing order) already exists at
    // the destination: the first moves, the rest stay.
    const std::string processing = m_store->processingPath();
    for (const char *name : {"a", "b", "c"})
        pf::files::createDirectory(processing + "/" + name);
    // The order of a directory listing depends on the file system, so the test takes it from the
    // store and picks its collision from that. With b, c, a as the order, c would be the entry
    // that blocks the move.
    const std::vector<std::string> order = m_store->processingPathContents();
    ASSERT_EQ(order.size(), 3u);
    const auto name = [](const std::string &path) {
        return path.substr(path.rfind('/') + 1);
    };
    // A directory of the same name at the destination makes the second move fail.
    pf::files::createDirectory(prepared + "/" + name(order[1]));
    EXPECT_FALSE(m_store->moveProcessingContentsToPrepared());
    EXPECT_FALSE(exists(order[0]));
    EXPECT_TRUE(exists(order[1]));
    EXPECT_TRUE(exists(order[2]));
    EXPECT_FALSE(m_store->moveItemAtPath("", prepared));

    // order[1] is a directory, and a size is still reported for it; only a missing path gives
    // none.
    ASSERT_TRUE(m_store->fileSizeAtPath(order[1]));
    EXPECT_FALSE(m_store->fileSizeAtPath(prepared + "/missing"));
}

TEST_F(StoreTest, reportsThatARunningInstanceHoldsAreLeftToIt)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    const std::string active = m_store->activePath();
    const std::string processing = m_store->processingPath();
    const auto sorted = [](std::vector<std::string> paths) {
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    for (const char *name : {"dead", "sending"})
        pf::files::createDirectory(active + "/" + name);
    touch(active + "/stray");

    // The running instance: its own report, and an earlier one it takes on
    // and is sending from "processing".
    FLTFileManager running;
    TRLFileLock own;
    // Creates the report directory and takes its lock in one call. The lock lasts as long as "own"
    // holds it, and that is what marks "live" as in use for the rest of the test.
    ASSERT_EQ(running.setupLockedPathForExecutionIdentifier("live", own), active + "/live");
    ASSERT_TRUE(own);
    std::vector<TRLFileLock> runningLocks;
    // Not even an instance's own report counts as one of an earlier run.
    const std::vector<std::string> claimed = running.claimReportsInDirectory(active, runningLocks);
    ASSERT_EQ(
        sorted(claimed),
        (std::vector<std::string> {active + "/dead", active + "/sending", active + "/stray"}));
    // Gives up the locks from the claim, so that "sending" can be locked again on its own and
    // "dead" is left to nobody.
    runningLocks.clear();
    TRLFileLock sending;
    // Locked before it is moved, so there is no moment at which another instance could claim it.
    // The lock stays in force across the rename, as the empty claim on "processing" below shows.
    ASSERT_TRUE(FLTFileManager::lockReportDirectory(active + "/sending", sending));
    ASSERT_TRUE(running.moveItemAtPath(active + "/sending", processing));

    // Another instance starts.
    std::vector<TRLFileLock> locks;
    // "live" is held by its owner, and "sending" has left this directory, so two entries remain.
    EXPECT_EQ(sorted(m_store->claimReportsInDirectory(active, locks)),
              (std::vector<std::string> {active + "/dead", active + "/stray"}));
    EXPECT_TRUE(m_store->claimReportsInDirectory(processing, locks).empty());
    // Both claims append to the same vector: "dead" adds one lock, the plain file "stray" none,
    // and "processing" nothing.
    EXPECT_EQ(locks.size(), 1u) << "a lock for the directory, none for the file";
    // Releases "dead", so that only the reports of the running instance are still held when the
    // store is emptied.
    locks.clear();
    // Or starts with reporting turned off, which empties the store: of all
    // but what the running instance holds.
    EXPECT_TRUE(m_store->removeContentsOfAllPaths());
    EXPECT_EQ(m_store->activePathContents(), std::vector<std::string> {active + "/live"});
    EXPECT_EQ(m_store->processingPathContents(),
              std::vector<std::string> {processing + "/sending"});
    // Puts back the two entries the emptying removed, so that the last claim has them to find
    // beside "live".
    pf::files::createDirectory(active + "/dead");
    touch(active + "/stray");

    // Once the running instance has ended, both are free.
    own = TRLFileLock();
    sending = TRLFileLock();
    locks.clear();
    EXPECT_EQ(sorted(m_store->claimReportsInDirectory(active, locks)),
              (std::vector<std::string> {active + "/dead", active + "/live", active + "/stray"}));
    EXPECT_EQ(m_store->claimReportsInDirectory(processing, locks),
              std::vector<std::string> {processing + "/sending"});
}

TEST_F(StoreTest, linksInThePlaceOfReportsAreRemovedNotFollowed)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    // A directory elsewhere that looks like a crash report.
    const std::string outside = m_root + "/outside";
    pf::files::createDirectory(outside);
    touch(outside + "/signal.clsrecord", "{}\n");
    touch(outside + "/secret.txt", "secret");
    for (const std::string &directory : {m_store->activePath(), m_store->processingPath()}) {
        SCOPED_TRACE(directory);
        pf::files::createDirectory(directory + "/real");
        // One link leads to a real directory with a report-like file in it, the other to a target
        // that does not exist. A check that follows links would take the first for a report.
        ASSERT_EQ(symlink(outside.c_str(), (directory + "/linked").c_str()), 0);
        ASSERT_EQ(symlink("/nowhere", (directory + "/dangling").c_str()), 0);
        std::vector<TRLFileLock> locks;
        EXPECT_EQ(m_store->claimReportsInDirectory(directory, locks),
                  std::vector<std::string> {directory + "/real"});
        // The claim has to come first: after it, the listing shows the real report alone.
        EXPECT_EQ(m_store->contentsOfDirectory(directory),
                  std::vector<std::string> {directory + "/real"});
    }
    // Removing a link must not reach through it; a recursive delete that followed it would have
    // emptied this directory.
    EXPECT_TRUE(exists(outside + "/signal.clsrecord"));
    EXPECT_TRUE(exists(outside + "/secret.txt"));
}

// Partial packages a process left in "prepared" when it ended part way
// are removed once nobody can be writing them: not while another
// descriptor holds a lock on one, nor within a day of its last change,
// as builds that wrote them there never locked them.
TEST_F(StoreTest, abandonedPartialPackagesGoThoseAWriterMayHoldStay)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    const std::string prepared = m_store->preparedPath();
    const std::time_t now = std::time(nullptr);
    // Twice the age limit, so these rows are clearly past it, while the recent row at 60 seconds
    // is clearly within it.
    const std::time_t twoDaysAgo = now - 2 * FLTFileManager::kAbandonedPartialPackageAge;
    struct Row
    {
        const char *name;
        std::time_t changed;
        bool locked;
        bool kept;
    };
    // Each row after the first departs from the removable case in one respect: a lock is held, the
    // change is recent, the leading dot is missing, the extension differs, or there is no name
    // between the dot and the extension. Any one of these is enough to keep the file.
    const std::vector<Row> rows = {
        {".ABANDONED.multipartmime", twoDaysAgo, false, false},
        {".HELD.multipartmime", twoDaysAgo, true, true},
        {".RECENT.multipartmime", now - 60, false, true},
        {"WHOLE.multipartmime", twoDaysAgo, false, true},
        {".DS_Store", twoDaysAgo, false, true},
        {".multipartmime", twoDaysAgo, false, true},
    };
    std::vector<int> writers;
    for (const Row &row : rows) {
        const std::string path = prepared + "/" + row.name;
        touch(path, "--B\r\npart");
        // Sets access and modification time alike. This must follow the write, which would
        // otherwise reset the modification time to now.
        const timespec times[2] = {{row.changed, 0}, {row.changed, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << row.name;
        if (row.locked) {
            // flock belongs to the open file description, so this lock conflicts with one taken
            // through another open, even in the same process. Opening without truncation leaves
            // the old modification time as it was.
            writers.push_back(open(path.c_str(), O_WRONLY | O_CLOEXEC));
            ASSERT_EQ(flock(writers.back(), LOCK_EX | LOCK_NB), 0);
        }
    }
    // Not a regular file: a directory under such a name stays too.
    ASSERT_FALSE(pf::files::createDirectory(prepared + "/.DIR.multipartmime"));

    // The return value counts the files removed, here only the first row.
    EXPECT_EQ(m_store->removeAbandonedPartialPackages(), 1u);
    for (const Row &row : rows)
        EXPECT_EQ(exists(prepared + "/" + row.name), row.kept) << row.name;
    EXPECT_TRUE(exists(prepared + "/.DIR.multipartmime"));
    // The nine bytes are "--B" (3), the line break (2) and "part" (4). A failed read would give
    // size 0 and fail too.
    EXPECT_EQ(pf::files::readFile(prepared + "/WHOLE.multipartmime").value_or(pf::Data()).size(),
              9u);

    // Once its writer has gone, the held one is abandoned as well.
    for (const int fd : writers)
        close(fd);
    EXPECT_EQ(m_store->removeAbandonedPartialPackages(), 1u);
    EXPECT_FALSE(exists(prepared + "/.HELD.multipartmime"));
    EXPECT_TRUE(exists(prepared + "/.RECENT.multipartmime"));
}

TEST_F(StoreTest, legacyStructureIsRemovedWhole)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    m_store->removeLegacyDirectories();
    // With no legacy directory present the call leaves the current structure alone.
    EXPECT_TRUE(exists(m_store->structurePath()));
    // A single "sendable" directory marks the root as legacy, and then the whole root goes,
    // including the current directories.
    pf::files::createDirectory(m_store->rootPath() + "/sendable");
    m_store->removeLegacyDirectories();
    EXPECT_FALSE(exists(m_store->rootPath()));
}

TEST_F(StoreTest, reportsAnswerFromTheirFiles)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    // One JSON object per line, each with a different section, in the layout the record files use.
    const std::string metadata
        = R"({"identity":{"api_key":"key","started_at":1700000000,"session_id":"s1"}})"
          "\n"
          R"({"host":{"os_display_version":"6.1.0","os_build_version":"#1 SMP"}})"
          "\n"
          R"({"application":{"build_version":"7","display_version":"1.2"}})"
          "\n";
    struct Case
    {
        const char *name;
        std::vector<std::pair<std::string, std::string>> files;
        bool submit;
        bool crash;
        std::optional<double> crashedOn;
    };
    // The crash date depends on which records exist. A signal at ...201 is preferred to an
    // exception at ...200, but a mach_exception at ...300 is preferred to a signal at ...301. An
    // exception alone makes the report a crash without giving it a date. For submission an empty
    // errors file is enough, while metadata alone is not.
    const std::vector<Case> cases = {
        {"errors only", {{"errors_a.clsrecord", ""}}, true, false, std::nullopt},
        {"nothing to send", {}, false, false, std::nullopt},
        {"signal",
         {{"signal.clsrecord",
           R"({"signal":{"time":1700000100}})"
           "\n"}},
         true,
         true,
         1700000100},
        {"exception then abort",
         {{"exception.clsrecord",
           R"({"exception":{"time":1700000200}})"
           "\n"},
          {"signal.clsrecord",
           R"({"signal":{"time":1700000201}})"
           "\n"}},
         true,
         true,
         1700000201},
        {"exception only",
         {{"exception.clsrecord",
           R"({"exception":{"time":1}})"
           "\n"}},
         true,
         true,
         std::nullopt},
        {"kernel fault and signal",
         {{"mach_exception.clsrecord",
           R"({"mach_exception":{"time":1700000300}})"
           "\n"},
          {"signal.clsrecord",
           R"({"signal":{"time":1700000301}})"
           "\n"}},
         true,
         true,
         1700000300},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const std::string directory = m_store->processingPath() + "/run";
        // The rows share one directory, so records left from the row before would change the
        // answers for this one.
        pf::files::removeItem(directory);
        pf::files::createDirectory(directory);
        touch(directory + "/metadata.clsrecord", metadata);
        for (const auto &[file, text] : row.files)
            touch(directory + "/" + file, text);
        const auto report = FLTInternalReport::reportWithPath(directory);
        ASSERT_TRUE(report);
        // The identifier comes from session_id in the metadata, not from the directory name "run".
        EXPECT_EQ(report->identifier(), "s1");
        EXPECT_EQ(report->needsToBeSubmitted(), row.submit);
        EXPECT_EQ(report->isCrash(), row.crash);
        EXPECT_EQ(report->crashedOnDate(), row.crashedOn);
        EXPECT_EQ(report->APIKey(), "key");
        EXPECT_EQ(report->dateCreated(), 1700000000.0);
        EXPECT_EQ(report->OSVersion(), "6.1.0");
        EXPECT_EQ(report->OSBuildVersion(), "#1 SMP");
        EXPECT_EQ(report->bundleVersion(), "7");
        EXPECT_EQ(report->bundleShortVersionString(), "1.2");
    }
}

TEST_F(StoreTest, aReportWithoutReadableMetadataTakesItsDirectoryName)
{
    ASSERT_TRUE(m_store->prepareForNewLaunch());
    const std::string missing = m_store->processingPath() + "/0a1b2c";
    pf::files::createDirectory(missing);
    const std::string cut = m_store->processingPath() + "/3d4e5f";
    pf::files::createDirectory(cut);
    // Cut off in the middle of a key. The api_key before the cut is not salvaged: the line counts
    // as unreadable, and APIKey is empty below.
    touch(cut + "/metadata.clsrecord", R"({"identity":{"api_key":"k","sess)");
    std::vector<std::string> identifiers;
    m_store->enumerateReportsInProcessingDirectory(
        [&](const std::shared_ptr<FLTInternalReport> &report, const std::string &path) {
            // A failed ASSERT leaves only this callback, not the test. The identifier would then
            // be missing from the list, and the comparison after the loop fails as well.
            ASSERT_TRUE(report);
            EXPECT_EQ(report->path(), path);
            EXPECT_FALSE(report->APIKey());
            identifiers.push_back(report->identifier());
        });
    // Reports arrive in directory order, which is not fixed.
    std::sort(identifiers.begin(), identifiers.end());
    EXPECT_EQ(identifiers, (std::vector<std::string> {"0a1b2c", "3d4e5f"}));
    // The fallback to the directory name is not applied here: create refuses an empty identifier.
    EXPECT_FALSE(FLTInternalReport::create(missing, ""));
}

} // namespace
