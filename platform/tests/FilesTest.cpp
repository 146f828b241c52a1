/*
 * Checks file operations, the lookup of standard folders and the resource bundle against the real
 * file system. The fixture gives each of its tests a new directory under /tmp. Operations without
 * a result of their own return an OptError that is empty on success, so ASSERT_FALSE around a
 * write demands that it worked, and expectPosixError() checks the form of a failure. The
 * StandardPaths tests steer the lookups through scoped environment variables instead. Some tests
 * change state of the whole process, such as the umask, the file-size limit or the rename
 * function, around the call they check.
 */
#include <pf/Bundle.h>
#include <pf/Files.h>
#include <pf/StandardPaths.h>

#include <pf/testing/BoundedChild.h>
#include <pf/testing/BoundedFifo.h>
#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace pf;

namespace {

// A fresh directory per test, removed afterwards.
class FilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() writes the chosen name over the X's, so this must be a writable array, and
        // m_dir can be set only after the call.
        char pattern[] = "/tmp/pf-files-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { files::removeItem(m_dir); }

    std::string path(const std::string &name) const { return m_dir + "/" + name; }

    // The marker for a failed read keeps a missing file apart from an empty one, which a test
    // below expects to read as "".
    static std::string read(const std::string &path)
    {
        auto data = files::readFile(path);
        return data ? stringFromData(*data) : "<unreadable>";
    }

    // Gives the permission bits with set-id and sticky bits, or 0 when stat() fails. stat()
    // follows links, so a link shows its target's mode.
    static unsigned mode(const std::string &path)
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string m_dir;
};

using ScopedEnv = pf::testing::ScopedEnvironment;

// `path` is the path the error must name, both in its user info and in its readable text. The
// ASSERT leaves only this helper: an absent error is never dereferenced, and the calling test goes
// on.
void expectPosixError(const OptError &error, int code, const std::string &path)
{
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kPOSIXErrorDomain);
    EXPECT_EQ(error->code(), code);
    EXPECT_EQ(error->userInfo().get(kFilePathErrorKey).toString(), path);
    EXPECT_NE(error->localizedDescription().find(path), std::string::npos)
        << error->localizedDescription();
}

// Sets when the entry at `path` itself (a link, not its target) was last
// written to `age` ago.
bool lastWrittenAgo(const std::string &path, std::chrono::seconds age)
{
    // utimensat() takes the access time first and the modification time second; both get the same
    // moment, `age` before now.
    struct timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age.count();
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile)
{
    const std::string target = path("settings.plist");
    ASSERT_FALSE(files::writeFileAtomically(target, std::string_view("first")));
    EXPECT_EQ(read(target), "first");
    ::chmod(target.c_str(), 0640);
    ASSERT_FALSE(files::writeFileAtomically(target, dataFromString("second, longer")));
    EXPECT_EQ(read(target), "second, longer");
    // The replacement keeps the mode of the file it replaces.
    EXPECT_EQ(mode(target), 0640u);
    // An explicit mode wins over the 0640 of the file being replaced.
    ASSERT_FALSE(files::writeFileAtomically(target, std::string_view("third"), 0600));
    EXPECT_EQ(mode(target), 0600u);
    // Comparing the whole listing catches a leftover temporary file whatever its name.
    EXPECT_EQ(files::contentsOfDirectory(m_dir), std::vector<std::string> {"settings.plist"});

    // A new file gets the usual mode of a created file.
    const mode_t mask = ::umask(022);
    ASSERT_FALSE(files::writeFileAtomically(path("new"), std::string_view("")));
    ::umask(mask);
    // Created files ask for 0666, and the umask 022 takes the write bits of group and others away,
    // which leaves 0644.
    EXPECT_EQ(mode(path("new")), 0644u);
    EXPECT_EQ(read(path("new")), "");
}

TEST_F(FilesTest, FailedAtomicWriteKeepsTheOldContent)
{
    const std::string target = path("keep.txt");
    ASSERT_FALSE(files::writeFileAtomically(target, std::string_view("precious")));

    // A file-size limit makes the write itself fail part-way, as a full
    // disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with EFBIG instead of ending the
    // process.
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard one is copied unchanged, so the process may raise
    // the soft limit again without privileges.
    struct rlimit small = old;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Of the 100000 bytes only the first 1024 fit. The result is stored and judged after the limit
    // is lifted, since the limit would also hold for files the test program itself writes.
    const OptError error = files::writeFileAtomically(target, std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);

    // The error must name the file the caller asked for, not a temporary one.
    expectPosixError(error, EFBIG, target);
    EXPECT_EQ(read(target), "precious");
    EXPECT_EQ(files::contentsOfDirectory(m_dir), std::vector<std::string> {"keep.txt"});

    // A missing directory fails before anything is written.
    const std::string nowhere = path("missing/dir/file");
    expectPosixError(files::writeFileAtomically(nowhere, std::string_view("x")), ENOENT, nowhere);
}

TEST_F(FilesTest, CreateDirectoryWithIntermediates)
{
    // Despite the trailing slash, the folder made is c itself, and the missing a and b are made on
    // the way.
    const std::string deep = path("a/b/c/");
    EXPECT_FALSE(files::createDirectory(deep));
    EXPECT_TRUE(files::isDirectory(path("a/b/c")));
    EXPECT_FALSE(files::createDirectory(deep)); // already there: fine
    // With false as second argument the call is strict: a folder that exists gives EEXIST, and a
    // missing parent gives ENOENT instead of being made.
    expectPosixError(files::createDirectory(path("a/b"), false), EEXIST, path("a/b"));
    expectPosixError(files::createDirectory(path("x/y"), false), ENOENT, path("x/y"));

    ASSERT_FALSE(files::writeFileAtomically(path("file"), std::string_view("f")));
    // EXPECT_TRUE means that an error came back: a regular file stands where a parent folder is
    // needed. The two checks below make sure that it was not replaced by one.
    EXPECT_TRUE(files::createDirectory(path("file/sub")));
    EXPECT_TRUE(files::isRegularFile(path("file")));
    EXPECT_FALSE(files::isDirectory(path("file")));
}

TEST_F(FilesTest, MoveAcrossDirectoriesAndRefuseToReplace)
{
    ASSERT_FALSE(files::createDirectory(path("from/tree/inner")));
    ASSERT_FALSE(files::createDirectory(path("to")));
    ASSERT_FALSE(files::writeFileAtomically(path("from/tree/inner/f"), std::string_view("data")));

    // Source and destination have different parents, and the folder must arrive with all that is
    // below it.
    EXPECT_FALSE(files::moveItem(path("from/tree"), path("to/tree")));
    EXPECT_EQ(read(path("to/tree/inner/f")), "data");
    EXPECT_FALSE(files::exists(path("from/tree")));

    ASSERT_FALSE(files::writeFileAtomically(path("a"), std::string_view("a")));
    ASSERT_FALSE(files::writeFileAtomically(path("b"), std::string_view("b")));
    // A plain rename(2) would silently replace b, so the refusal has to be asked for. The error
    // names the source, although the destination is what stands in the way.
    expectPosixError(files::moveItem(path("a"), path("b")), EEXIST, path("a"));
    EXPECT_EQ(read(path("b")), "b");
    expectPosixError(files::moveItem(path("none"), path("c")), ENOENT, path("none"));
}

TEST_F(FilesTest, MoveFallsBackToCopyAcrossFileSystems)
{
    ASSERT_FALSE(files::createDirectory(path("src/sub")));
    // The modes 0604 and 0750 are not what new files and folders get under the common umask 022,
    // so finding them at the destination shows that they were carried over.
    ASSERT_FALSE(
        files::writeFileAtomically(path("src/sub/file"), std::string_view("payload"), 0604));
    // The link is relative, so it leads to the file of whichever tree it lies in. After the move
    // it must resolve inside dst, as src is gone.
    ASSERT_EQ(::symlink("sub/file", path("src/link").c_str()), 0);
    ::chmod(path("src/sub").c_str(), 0750);

    // The seam answers as rename(2) does between two file systems.
    auto crossDevice = [](const char *, const char *) {
        // The caller learns the cause from errno, which is why it is set before the failure is
        // returned.
        errno = EXDEV;
        return -1;
    };
    // The replacement would hold for later moves too, so both results are only stored here, and
    // the previous function is back before a failing ASSERT can leave the test.
    auto previous = files::setRenameFunctionForTesting(crossDevice);
    const OptError error = files::moveItem(path("src"), path("dst"));
    // Source and destination are the same existing folder; the refusal must leave it whole, as the
    // checks of dst below confirm.
    const OptError replace = files::moveItem(path("dst"), path("dst"));
    files::setRenameFunctionForTesting(previous);

    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_FALSE(files::exists(path("src")));
    EXPECT_EQ(read(path("dst/sub/file")), "payload");
    EXPECT_EQ(mode(path("dst/sub/file")), 0604u);
    EXPECT_EQ(mode(path("dst/sub")), 0750u);
    EXPECT_EQ(read(path("dst/link")), "payload");
    // readlink() adds no terminator. The zeroed array and the byte held back keep the text a valid
    // C string.
    char target[64] = {};
    ASSERT_GT(::readlink(path("dst/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sub/file");
    // The copy fallback refuses an existing destination too.
    expectPosixError(replace, EEXIST, path("dst"));
    // Neither the source nor a half-made copy may be left beside dst.
    EXPECT_EQ(files::contentsOfDirectory(m_dir), std::vector<std::string> {"dst"});
}

TEST_F(FilesTest, MoveBetweenRealFileSystems)
{
    // Different device numbers mean that rename(2) between the two folders fails with EXDEV, so
    // the copy fallback runs here without the seam. The test is skipped where /dev/shm is absent,
    // not writable or on the same device.
    struct stat tmp, shm;
    if (::stat(m_dir.c_str(), &tmp) != 0 || ::stat("/dev/shm", &shm) != 0
        || tmp.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    const std::string away = files::uniqueTemporaryPath("/dev/shm", "pf-files-test-");
    ASSERT_FALSE(files::writeFileAtomically(path("f"), std::string_view("bytes")));
    EXPECT_FALSE(files::moveItem(path("f"), away));
    EXPECT_EQ(read(away), "bytes");
    EXPECT_FALSE(files::exists(path("f")));
    // The way back makes each file system the source once and the destination once.
    EXPECT_FALSE(files::moveItem(away, path("back")));
    EXPECT_EQ(read(path("back")), "bytes");
    EXPECT_FALSE(files::exists(away));
}

TEST_F(FilesTest, CopyRemoveAndList)
{
    ASSERT_FALSE(files::createDirectory(path("d/e")));
    ASSERT_FALSE(files::writeFileAtomically(path("d/e/x"), std::string_view("x")));
    ASSERT_FALSE(files::writeFileAtomically(path("d/.hidden"), std::string_view("h")));
    EXPECT_FALSE(files::copyItem(path("d"), path("copy")));
    EXPECT_EQ(read(path("copy/e/x")), "x");
    EXPECT_EQ(read(path("d/e/x")), "x");
    // Names with a leading dot are listed, entries further down such as e/x are not. The
    // comparison is ordered, so .hidden must come before e.
    EXPECT_EQ(files::contentsOfDirectory(path("copy")),
              (std::vector<std::string> {".hidden", "e"}));
    // The error names the destination here, whereas a refused moveItem() names the source.
    expectPosixError(files::copyItem(path("d"), path("copy")), EEXIST, path("copy"));

    EXPECT_FALSE(files::removeItem(path("d")));
    EXPECT_FALSE(files::exists(path("d")));
    expectPosixError(files::removeItem(path("d")), ENOENT, path("d"));
    // Calls that return a value leave it empty on failure and give the cause through the pointer.
    OptError error;
    EXPECT_FALSE(files::contentsOfDirectory(path("d"), &error));
    expectPosixError(error, ENOENT, path("d"));
    EXPECT_FALSE(files::readFile(path("d"), &error));
    expectPosixError(error, ENOENT, path("d"));
}

TEST_F(FilesTest, RegularFileReadsRefuseLinksPipesAndLongFiles)
{
    ASSERT_FALSE(files::writeFileAtomically(path("file"), std::string_view("12345")));
    ASSERT_EQ(::symlink(path("file").c_str(), path("link").c_str()), 0);
    ASSERT_FALSE(files::createDirectory(path("dir")));
    pf::testing::BoundedFifo fifo(path("fifo"));
    ASSERT_TRUE(fifo.made());
    struct Case
    {
        const char *name;
        std::string path;
        std::size_t maximumLength;
        int code; // 0: read whole
    };
    // The limit is inclusive: the five bytes pass at 5 and fail with EFBIG at 4. ELOOP for the
    // link is the code open(2) gives when told not to follow one.
    const Case cases[] = {
        {"regular file", path("file"), 5, 0},
        {"one byte too long", path("file"), 4, EFBIG},
        {"symbolic link", path("link"), 5, ELOOP},
        {"directory", path("dir"), 5, EISDIR},
        {"named pipe without a writer", fifo.path(), 5, ENOTSUP},
        {"missing", path("missing"), 5, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OptError error;
        const auto data = files::readRegularFile(c.path, c.maximumLength, &error);
        if (c.code == 0) {
            ASSERT_TRUE(data);
            EXPECT_EQ(stringFromData(*data), "12345");
        } else {
            EXPECT_FALSE(data);
            expectPosixError(error, c.code, c.path);
        }
    }
    EXPECT_FALSE(fifo.released()) << "a reader waited for the pipe's writer";
    // The descriptor belongs to the caller, who must close it.
    const int fd = files::openRegularFile(path("file"));
    ASSERT_GE(fd, 0);
    // O_NONBLOCK lets an open return without waiting for a pipe's writer. However the file was
    // opened, later users of the descriptor must not find the flag set.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed over blocking";
    ::close(fd);
}

// Settings may live behind a link; following it must not let a pipe, a
// device or an endless file in.
TEST_F(FilesTest, RegularFileReadsFollowingLinksRefuseWhatTheyLeadTo)
{
    ASSERT_FALSE(files::writeFileAtomically(path("file"), std::string_view("12345")));
    pf::testing::BoundedFifo fifo(path("fifo"));
    ASSERT_TRUE(fifo.made());
    // Each pair is target first, then link. Apart from /dev/zero the targets are relative to the
    // test's directory: to-link takes two steps to reach file, nothing named missing exists, and
    // loop-a and loop-b name each other.
    const std::pair<const char *, const char *> links[] = {
        {"file", "to-file"},  {"to-file", "to-link"},  {"/dev/zero", "to-zero"},
        {"fifo", "to-fifo"},  {"missing", "dangling"}, {"loop-a", "loop-b"},
        {"loop-b", "loop-a"},
    };
    for (const auto &[target, link] : links)
        ASSERT_EQ(::symlink(target, path(link).c_str()), 0) << link;
    struct Case
    {
        const char *name;
        std::size_t maximumLength;
        int code; // 0: read whole
    };
    // /dev/zero has no end, so it is refused for its kind with ENOTSUP and not for its length with
    // EFBIG.
    const Case cases[] = {
        {"to-file", 5, 0},       {"to-link", 5, 0},       {"to-file", 4, EFBIG},
        {"to-zero", 5, ENOTSUP}, {"to-fifo", 5, ENOTSUP}, {"dangling", 5, ENOENT},
        {"loop-a", 5, ELOOP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OptError error;
        const auto data = files::readRegularFile(path(c.name), c.maximumLength, &error,
                                                 files::FollowLinks::Yes);
        if (c.code == 0) {
            ASSERT_TRUE(data);
            EXPECT_EQ(stringFromData(*data), "12345");
        } else {
            EXPECT_FALSE(data);
            // The error names the link that was asked for, not what it leads to.
            expectPosixError(error, c.code, path(c.name));
        }
    }
    EXPECT_FALSE(fifo.released()) << "a reader waited for the pipe's writer";
}

// Told to follow a link, an atomic write replaces the file the link names,
// in that file's directory, and the link stays; otherwise (crash reports)
// the link itself is replaced and what it named is untouched.
TEST_F(FilesTest, AtomicWriteThroughALinkKeepsTheLink)
{
    ASSERT_FALSE(files::createDirectory(path("real")));
    ASSERT_FALSE(files::createDirectory(path("settings")));
    struct Case
    {
        const char *name;
        const char *linkTarget; // relative to the settings folder
        std::string written; // the file that must get the bytes
        files::FollowLinks followLinks;
        bool linkStays;
    };
    // The order matters: chain points to the link made by the case relative, and so ends at
    // real/relative through two links. For nowhere the target's folder does not exist, so even a
    // followed link is itself replaced by the file.
    const Case cases[] = {
        {"relative", "../real/relative", path("real/relative"), files::FollowLinks::Yes, true},
        {"absolute", nullptr, path("real/absolute"), files::FollowLinks::Yes, true},
        {"chain", "relative", path("real/relative"), files::FollowLinks::Yes, true},
        {"dangling", "../real/new", path("real/new"), files::FollowLinks::Yes, true},
        {"nowhere", "../none/new", path("settings/nowhere"), files::FollowLinks::Yes, false},
        {"unfollowed", "../real/kept", path("settings/unfollowed"), files::FollowLinks::No, false},
    };
    ASSERT_FALSE(files::writeFileAtomically(path("real/relative"), std::string_view("old"), 0640));
    ASSERT_FALSE(files::writeFileAtomically(path("real/absolute"), std::string_view("old"), 0640));
    ASSERT_FALSE(files::writeFileAtomically(path("real/kept"), std::string_view("old")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string link = path(std::string("settings/") + c.name);
        // A null target stands for the absolute path of real/absolute, which is known only at run
        // time.
        const std::string target = c.linkTarget ? c.linkTarget : path("real/absolute");
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        const std::string bytes = std::string("new for ") + c.name;
        // No mode is given, so a file that is replaced passes on its own, 0640 for the targets
        // checked below.
        ASSERT_FALSE(files::writeFileAtomically(link, bytes, std::nullopt, c.followLinks));
        struct stat st;
        // lstat() looks at the entry itself; stat() would follow the link and never report one.
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), c.linkStays);
        EXPECT_EQ(read(c.written), bytes);
        // The dangling link had no file behind it, so there was no earlier mode to keep.
        if (c.linkStays && std::string(c.name) != "dangling") {
            EXPECT_EQ(mode(c.written), 0640u) << "the target's mode is kept";
        }
    }
    EXPECT_EQ(read(path("real/kept")), "old");
    // A temporary file could be left beside the link or beside its target, so both folders are
    // searched.
    for (const char *folder : {"real", "settings"}) {
        const auto names = files::contentsOfDirectory(path(folder));
        ASSERT_TRUE(names);
        for (const std::string &name : *names)
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
}

// What a killed process leaves is removed; what a live one may still
// write, or what is no such file, stays under any name.
TEST_F(FilesTest, OnlyOldUnheldRegularFilesOfThisUserAreRemovedAsAbandoned)
{
    // Two hours is well past the limit of one hour and ten minutes well short of it, so a slow
    // test run cannot change the outcome.
    const std::chrono::seconds minimumAge = std::chrono::hours(1);
    const std::chrono::seconds old = std::chrono::hours(2);
    const std::chrono::seconds young = std::chrono::minutes(10);
    // Another user's file can be made by root only.
    const bool foreignMade = ::geteuid() == 0;
    struct Case
    {
        const char *name;
        bool removed;
    };
    // Except for missing, which is never made, each kept entry differs from abandoned in the one
    // respect its name tells, so a wrong removal points to the check that failed.
    std::vector<Case> cases = {
        {"abandoned", true},  {"held", false}, {"young", false},   {"fifo", false},
        {"directory", false}, {"link", false}, {"missing", false},
    };
    if (foreignMade)
        cases.push_back({"foreign", false});
    for (const char *name : {"abandoned", "held", "young", "foreign", "target"})
        ASSERT_FALSE(files::writeFileAtomically(path(name), std::string_view("left")));
    if (foreignMade) {
        ASSERT_EQ(::chown(path("foreign").c_str(), 65534, 65534), 0);
    }
    ASSERT_FALSE(files::createDirectory(path("directory")));
    ASSERT_EQ(::symlink(path("target").c_str(), path("link").c_str()), 0);
    pf::testing::BoundedFifo fifo(path("fifo"));
    ASSERT_TRUE(fifo.made());
    // Everything but young is made old enough, so age cannot be what keeps the other entries. This
    // comes after the files are written, since writing would renew their times.
    for (const char *name : {"abandoned", "held", "foreign", "target", "fifo", "directory", "link"})
        ASSERT_TRUE(lastWrittenAgo(path(name), old)) << name;
    ASSERT_TRUE(lastWrittenAgo(path("young"), young));
    // An flock() lock belongs to the open file, not to the process, so it also conflicts with an
    // attempt made through another open() in this same process. A read-only descriptor is enough
    // to take it.
    const int holder = ::open(path("held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // The names below are looked up relative to this descriptor.
    const int directoryFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directoryFd, 0);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(files::removeIfAbandoned(directoryFd, c.name, minimumAge), c.removed);
        struct stat st;
        // The entry must still exist exactly where false was returned, except for missing, where
        // false means that there was nothing to remove.
        EXPECT_EQ(::lstat(path(c.name).c_str(), &st) == 0,
                  !c.removed && std::string_view(c.name) != "missing");
    }
    // The target is old and unheld itself, so it would have qualified for removal had the link
    // been followed.
    EXPECT_EQ(read(path("target")), "left") << "the link was followed";
    EXPECT_FALSE(fifo.released()) << "the pipe was opened";
    ::close(holder);
    // Closing the holder's only descriptor released the lock. The same file is now removed, which
    // shows that nothing but the lock had kept it.
    EXPECT_TRUE(files::removeIfAbandoned(directoryFd, "held", minimumAge))
        << "not abandoned once its holder let go";
    ::close(directoryFd);
}

TEST(UniqueNames, DifferEveryTime)
{
    const std::string a = files::uniqueString();
    const std::string b = files::uniqueString();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    // The folder ends in a slash here and has none in other calls; the next check wants exactly
    // one slash before the prefix.
    const std::string p = files::uniqueTemporaryPath("/tmp/", "pre-", ".txt");
    // Searching backwards from position 0 can match only at the very start, so this is a
    // starts-with test.
    EXPECT_EQ(p.rfind("/tmp/pre-", 0), 0u);
    EXPECT_EQ(p.substr(p.size() - 4), ".txt");
    // Only a name is made, not a file, so creating something there is left to the caller.
    EXPECT_FALSE(files::exists(p));
}

TEST(StandardPaths, XdgVariablesAndTheirFallbacks)
{
    // A fixed home makes the fallbacks predictable on every machine.
    ScopedEnv home("HOME", "/home/tester");
    struct Case
    {
        const char *variable;
        std::string (*get)();
        const char *fallback;
    };
    const Case cases[] = {
        {"XDG_CONFIG_HOME", paths::configHome, "/home/tester/.config"},
        {"XDG_DATA_HOME", paths::dataHome, "/home/tester/.local/share"},
        {"XDG_STATE_HOME", paths::stateHome, "/home/tester/.local/state"},
        {"XDG_CACHE_HOME", paths::cacheHome, "/home/tester/.cache"},
    };
    for (const Case &c : cases) {
        {
            ScopedEnv set(c.variable, "/custom/place");
            EXPECT_EQ(c.get(), "/custom/place") << c.variable;
        }
        {
            // A null value leaves the variable unset for the block.
            ScopedEnv unset(c.variable, nullptr);
            EXPECT_EQ(c.get(), c.fallback) << c.variable;
        }
        {
            // A relative path is ignored as if the variable were unset, and so is an empty value
            // below.
            ScopedEnv relative(c.variable, "relative/dir");
            EXPECT_EQ(c.get(), c.fallback) << c.variable;
        }
        {
            ScopedEnv empty(c.variable, "");
            EXPECT_EQ(c.get(), c.fallback) << c.variable;
        }
    }
    EXPECT_EQ(paths::homeDirectory(), "/home/tester");
    {
        // Without HOME the result depends on the machine's user, so only its being an absolute
        // path is checked.
        ScopedEnv noHome("HOME", nullptr);
        EXPECT_EQ(paths::homeDirectory().front(), '/');
    }
}

TEST(StandardPaths, DocumentsFolderFromUserDirsOrHome)
{
    const std::string userDirs = "# written by xdg-user-dirs-update\n"
                                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    // $HOME in the text is replaced by the last argument, not by the environment, and the line for
    // the desktop folder is passed over.
    EXPECT_EQ(paths::userDirectoryFromUserDirs(userDirs, "XDG_DOCUMENTS_DIR", "/home/t"),
              "/home/t/Dokumente");
    EXPECT_EQ(paths::userDirectoryFromUserDirs("XDG_DOCUMENTS_DIR=\"/srv/docs\"\n",
                                               "XDG_DOCUMENTS_DIR", "/home/t"),
              "/srv/docs");
    // A value that is neither absolute nor below $HOME is treated like a variable that is not in
    // the file: the result is empty.
    EXPECT_EQ(paths::userDirectoryFromUserDirs("XDG_DOCUMENTS_DIR=\"relative\"\n",
                                               "XDG_DOCUMENTS_DIR", "/home/t"),
              "");
    EXPECT_EQ(paths::userDirectoryFromUserDirs(userDirs, "XDG_MUSIC_DIR", "/home/t"), "");

    const std::string home = files::uniqueTemporaryPath("/tmp", "docs-home.");
    // Makes the home folder too, as missing parents are created by default.
    ASSERT_FALSE(files::createDirectory(home + "/.config"));
    ScopedEnv setHome("HOME", home.c_str());
    // Both variables are unset so that the settings of whoever runs the tests cannot decide the
    // result.
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noDocuments("XDG_DOCUMENTS_DIR", nullptr);
    // Each step from here adds a source that outranks those before it: the bare home, an existing
    // Documents folder, the entry in user-dirs.dirs, then the variable. Dokumente is never
    // created, so a folder named in the file is returned without having to exist.
    EXPECT_EQ(paths::documentsDirectory(), home);
    ASSERT_FALSE(files::createDirectory(home + "/Documents"));
    EXPECT_EQ(paths::documentsDirectory(), home + "/Documents");
    ASSERT_FALSE(files::writeFileAtomically(home + "/.config/user-dirs.dirs", userDirs));
    EXPECT_EQ(paths::documentsDirectory(), home + "/Dokumente");
    {
        ScopedEnv set("XDG_DOCUMENTS_DIR", "/srv/elsewhere");
        EXPECT_EQ(paths::documentsDirectory(), "/srv/elsewhere");
    }
    files::removeItem(home);
}

// user-dirs.dirs is read at start-up: a pipe or a device in its place must
// neither stall nor exhaust the program, while a link to a good file (a
// dotfiles setup) is read.
TEST(StandardPaths, DocumentsFolderReadsOnlyARegularUserDirsFile)
{
    const std::string home = files::uniqueTemporaryPath("/tmp", "docs-kinds.");
    ASSERT_FALSE(files::createDirectory(home + "/.config"));
    ASSERT_FALSE(files::createDirectory(home + "/dotfiles"));
    ASSERT_FALSE(files::writeFileAtomically(home + "/dotfiles/user-dirs.dirs",
                                            std::string_view("XDG_DOCUMENTS_DIR=\"/srv/d\"\n")));
    ScopedEnv setHome("HOME", home.c_str());
    ScopedEnv noConfig("XDG_CONFIG_HOME", nullptr);
    ScopedEnv noDocuments("XDG_DOCUMENTS_DIR", nullptr);
    const std::string userDirs = home + "/.config/user-dirs.dirs";
    // The valid entry comes first, followed by 1048576 filler bytes. A result of /srv/long would
    // therefore show that the beginning of an overlong file had been used.
    const std::string longer = "XDG_DOCUMENTS_DIR=\"/srv/long\"\n" + std::string(1 << 20, '#');
    struct Case
    {
        const char *name;
        // Puts the case's own kind of entry at userDirs and tells whether that worked; the file
        // write is negated because it returns an error.
        std::function<bool()> make;
        std::string documents;
    };
    const Case cases[] = {
        {"link to a good file",
         [&] { return ::symlink("../dotfiles/user-dirs.dirs", userDirs.c_str()) == 0; }, "/srv/d"},
        {"link to /dev/zero", [&] { return ::symlink("/dev/zero", userDirs.c_str()) == 0; }, home},
        {"named pipe", [&] { return ::mkfifo(userDirs.c_str(), 0600) == 0; }, home},
        {"a megabyte long", [&] { return !files::writeFileAtomically(userDirs, longer); }, home},
    };
    enum Outcome { kAsExpected = 1, kDiffers = 2 };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same path, so the previous entry has to go first. In the first round
        // there is none, and the error is ignored.
        files::removeItem(userDirs);
        ASSERT_TRUE(c.make());
        // A read that waits for the pipe's writer or for the end of /dev/zero would stall the
        // whole run, so the lookup happens in a child with a time limit. The comparison is made
        // there too, and only its outcome comes back as a number.
        const std::optional<int> outcome = pf::testing::runInBoundedChild(
            [&] { return paths::documentsDirectory() == c.documents ? kAsExpected : kDiffers; },
            std::chrono::seconds(10));
        EXPECT_EQ(outcome, std::optional<int>(kAsExpected)) << "nullopt when it hung or aborted";
    }
    files::removeItem(home);
}

TEST(StandardPaths, RuntimeAndTemporaryDirectories)
{
    {
        ScopedEnv set("XDG_RUNTIME_DIR", "/run/custom");
        EXPECT_EQ(paths::runtimeDirectory(), "/run/custom");
    }
    char pattern[] = "/tmp/pf-tmpdir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    {
        // Set before runtimeDirectory() is called, as its fallback lies below the temporary
        // folder.
        ScopedEnv tmp("TMPDIR", pattern);
        EXPECT_EQ(paths::temporaryDirectory(), pattern);
        ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
        const std::string runtime = paths::runtimeDirectory();
        // Which folder is chosen depends on the machine. If it is not the one under /run/user, it
        // must be the fallback: for user 1000 that is runtime-1000 in the temporary folder, which
        // must exist and be open to its owner alone.
        const std::string own = "/run/user/" + std::to_string(::getuid());
        if (runtime != own) {
            EXPECT_EQ(runtime, std::string(pattern) + "/runtime-" + std::to_string(::getuid()));
            struct stat st;
            ASSERT_EQ(::stat(runtime.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    {
        ScopedEnv unset("TMPDIR", nullptr);
        EXPECT_EQ(paths::temporaryDirectory(), "/tmp");
    }
    files::removeItem(pattern);
}

namespace {

// The installed layout: resources in <prefix>/share/corvane, found when the
// folder beside the program lacks them, unless tests set the folder.
TEST(BundleTest, FindsInstalledResourcesBelowThePrefix)
{
    const std::filesystem::path installed = pf::Bundle::installedDataDirectory();
    ASSERT_EQ(installed.filename(), "corvane");
    ASSERT_EQ(installed.parent_path().filename(), "share");
    // Does nothing if the folder is already there.
    std::filesystem::create_directories(installed);
    const auto file = installed / "bundle-test-resource.txt";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // lookup.
    std::ofstream(file) << "x";
    auto &bundle = pf::Bundle::mainBundle();
    EXPECT_EQ(bundle.pathForResource("bundle-test-resource", "txt"), file.string());
    // The installed file still exists at this point, so an empty result shows that the search did
    // not go on to the installed folder.
    bundle.setResourceDirectory(::testing::TempDir());
    EXPECT_FALSE(bundle.pathForResource("bundle-test-resource", "txt"))
        << "a folder set by tests is the only one";
    // The bundle is shared by the whole process. An empty folder ends the override, so later tests
    // search the usual places again.
    bundle.setResourceDirectory({});
    std::filesystem::remove(file);
    // The lookup must ask the file system again and not repeat the path it found earlier.
    EXPECT_FALSE(bundle.pathForResource("bundle-test-resource", "txt"));
}

} // namespace
