/*
 * Exercises a settings store that keeps each domain in its own property list file, from typed
 * reads and fallback values to merging, saving and the treatment of files that cannot be read. The
 * fixture points the process-wide storage directory at a new temporary one, and its helpers touch
 * the files without the store, so what is claimed about the disk does not rest on the code under
 * test. A typical test prepares a file, opens a UserDefaults on its domain, changes a key, calls
 * synchronize() and compares the file. The storage directory is static state, so it has to be set
 * before a store is opened. The tests of the standard object and of the default location run
 * without the fixture, because they check state that belongs to the whole process.
 */
#include <pf/Files.h>
#include <pf/PropertyList.h>
#include <pf/SettingsFile.h>
#include <pf/UserDefaults.h>

#include <pf/testing/BoundedChild.h>
#include <pf/testing/BoundedFifo.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pf;

namespace {

// Every test stores its files in a fresh directory.
class UserDefaultsTest : public ::testing::Test
{
protected:
    // Only the parent directory is made here. The "config" folder below it is left out, so a test
    // that opens a store straight away also checks that the store creates its own folder.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pf-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        UserDefaults::setStorageDirectory(m_dir + "/config");
    }
    void TearDown() override
    {
        // Stores local to a test body are gone by now and have done their last write, so the
        // directory can be removed. The empty argument returns to the location taken from the
        // environment, which keeps this path from leaking into the next test.
        UserDefaults::setStorageDirectory({});
        files::removeItem(m_dir);
    }

    // Joins the name as given: callers add the extension themselves, and may pass a deeper path
    // such as "dir.plist/inner".
    std::string file(const std::string &name) const { return m_dir + "/config/" + name; }

    // What the file of a domain holds, read independently of UserDefaults.
    Value onDisk(const std::string &domain) const
    {
        auto data = files::readFile(file(domain + ".plist"));
        if (!data)
            return Value();
        // A file that does not parse becomes a marker string, while a missing one gave a null
        // Value above. A failed comparison therefore shows which of the two happened.
        return plist::parse(*data).value_or(Value("<unparsable>"));
    }

    void writeRaw(const std::string &name, std::string_view bytes) const
    {
        // These file functions return something that is true on failure, hence ASSERT_FALSE for
        // success. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_FALSE(files::createDirectory(m_dir + "/config"));
        ASSERT_FALSE(files::writeFileAtomically(file(name), bytes));
    }

    std::string m_dir;
};

} // namespace

// Stores a value of each kind and reads it through matching and other getters. A getter that
// cannot convert what it finds answers nullopt, 0 or false, the same as for a missing key.
TEST_F(UserDefaultsTest, KindsStayApartAndGettersReadThePlatformWay)
{
    UserDefaults defaults("kinds");
    defaults.setObject("string", "hello");
    defaults.setInteger("integer", 42);
    defaults.setDouble("real", 2.5);
    defaults.setBool("flag", true);
    defaults.setObject("date", Date(1000.0));
    defaults.setObject("data", Data {1, 2, 3});
    defaults.setObject("list", Array {"a", "b"});
    defaults.setObject("map", Dictionary {{"k", 1}});
    defaults.setObject("numericText", "12abc");
    defaults.setObject("yes", "YES");
    defaults.setObject("one", "1");
    defaults.setObject("no", "NO");

    EXPECT_TRUE(defaults.objectForKey("integer").isInteger());
    EXPECT_TRUE(defaults.objectForKey("real").isReal());
    EXPECT_TRUE(defaults.objectForKey("flag").isBool());
    EXPECT_TRUE(defaults.objectForKey("date").isDate());
    EXPECT_TRUE(defaults.objectForKey("missing").isNull());

    EXPECT_EQ(defaults.stringForKey("string"), "hello");
    EXPECT_EQ(defaults.stringForKey("integer"), "42"); // numbers read as their decimal text
    EXPECT_EQ(defaults.stringForKey("real"), "2.5");
    EXPECT_EQ(defaults.stringForKey("flag"), "1");
    // 0.1 has no exact binary form, so printing it with full precision would give a long tail of
    // digits. The text has to be the short one that the user would recognise.
    defaults.setDouble("tenth", 0.1);
    EXPECT_EQ(defaults.stringForKey("tenth"), "0.1");
    EXPECT_EQ(defaults.stringForKey("list"), std::nullopt);
    EXPECT_EQ(defaults.stringForKey("missing"), std::nullopt);

    EXPECT_EQ(defaults.integerForKey("integer"), 42);
    // 2.5 reads as 2, not 3, and true reads as 1.
    EXPECT_EQ(defaults.integerForKey("real"), 2);
    EXPECT_EQ(defaults.integerForKey("flag"), 1);
    // Text is read up to the first character that is not part of a number, so "12abc" gives 12. An
    // array has no number in it at all and gives 0.
    EXPECT_EQ(defaults.integerForKey("numericText"), 12);
    EXPECT_EQ(defaults.integerForKey("list"), 0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("real"), 2.5);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("integer"), 42.0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("missing"), 0.0);

    EXPECT_TRUE(defaults.boolForKey("flag"));
    EXPECT_TRUE(defaults.boolForKey("integer"));
    EXPECT_TRUE(defaults.boolForKey("yes"));
    EXPECT_TRUE(defaults.boolForKey("one"));
    // Text counts by what it says, not by being there: "YES" and "1" are true, "NO" and "hello"
    // are false. Data is false even though it holds three bytes.
    EXPECT_FALSE(defaults.boolForKey("no"));
    EXPECT_FALSE(defaults.boolForKey("string"));
    EXPECT_FALSE(defaults.boolForKey("data"));
    EXPECT_FALSE(defaults.boolForKey("missing"));

    EXPECT_EQ(defaults.arrayForKey("list"), (Array {"a", "b"}));
    EXPECT_EQ(defaults.arrayForKey("map"), std::nullopt);
    EXPECT_EQ(defaults.dictionaryForKey("map"), (Dictionary {{"k", 1}}));
    EXPECT_EQ(defaults.dictionaryForKey("list"), std::nullopt);
    EXPECT_EQ(defaults.dataForKey("data"), (Data {1, 2, 3}));
    EXPECT_EQ(defaults.dataForKey("string"), std::nullopt);

    // Null removes; values without a file form are refused.
    EXPECT_TRUE(defaults.setObject("string", Value()));
    EXPECT_TRUE(defaults.objectForKey("string").isNull());
    // The check has to look inside containers, since here the null sits one level down in an
    // array.
    EXPECT_FALSE(defaults.setObject("bad", Array {Value()}));
    EXPECT_FALSE(defaults.setObject("far", Date(1e12)));
    // A refused value leaves no trace under its key, so a later save is not held up by something
    // that cannot be written.
    EXPECT_TRUE(defaults.objectForKey("bad").isNull());
    defaults.removeObjectForKey("integer");
    EXPECT_TRUE(defaults.objectForKey("integer").isNull());

    // The kinds survive the file.
    ASSERT_TRUE(defaults.synchronize());
    // A second instance shares no memory with the first, so what it returns must have come through
    // the file. It is opened after synchronize() for that reason.
    UserDefaults again("kinds");
    // Value equality includes the kind, so this also fails if the flag came back as the integer 1.
    for (const char *key : {"real", "flag", "date", "data", "list", "map", "yes"})
        EXPECT_EQ(again.objectForKey(key), defaults.objectForKey(key)) << key;
    EXPECT_TRUE(again.objectForKey("integer").isNull());
}

// A lookup tries the stored values first and the registered ones after that. Only the stored layer
// may reach the file.
TEST_F(UserDefaultsTest, RegistrationDomainIsAFallbackThatIsNeverWritten)
{
    {
        UserDefaults defaults("registered");
        defaults.registerDefaults({{"NSApplicationCrashOnExceptions", true}, {"count", 5}});
        // A second registration is merged into the first: "count" goes from 5 to 10, while the
        // other key stays registered.
        defaults.registerDefaults({{"count", 10}});
        EXPECT_TRUE(defaults.boolForKey("NSApplicationCrashOnExceptions"));
        EXPECT_EQ(defaults.integerForKey("count"), 10);
        defaults.setInteger("count", 3);
        EXPECT_EQ(defaults.integerForKey("count"), 3);
        // The representation merges both layers. "count" exists in each, stored as 3 and
        // registered as 10, but is counted once, so there are two keys and not three.
        EXPECT_EQ(defaults.dictionaryRepresentation().size(), 2u);
        defaults.removeObjectForKey("count");
        EXPECT_EQ(defaults.integerForKey("count"), 10); // back to the registered value
        defaults.setInteger("stored", 1);
        ASSERT_TRUE(defaults.synchronize());
    }
    // The whole dictionary is compared, so a registered value or the removed "count" turning up in
    // the file would fail here.
    EXPECT_EQ(onDisk("registered"), Value(Dictionary {{"stored", 1}}));
    UserDefaults fresh("registered");
    // Registered values belong to the instance that registered them, not to the domain.
    EXPECT_TRUE(fresh.objectForKey("NSApplicationCrashOnExceptions").isNull());
}

// Leaving the inner scope is the only thing that triggers the save here, so the checks on the file
// must stay outside it.
TEST_F(UserDefaultsTest, ChangesPersistAcrossInstancesWithoutSynchronize)
{
    {
        UserDefaults defaults("persist");
        EXPECT_EQ(defaults.filePath(), file("persist.plist"));
        defaults.setObject("recent_domains", Array {"example.org", "127.0.0.1"});
        defaults.setObject("pingoption.selected.count", 10);
        // Written by the destructor.
    }
    // Keys are stored in the order they were set in.
    EXPECT_EQ(onDisk("persist").dictionaryIf()->keys(),
              (std::vector<std::string> {"recent_domains", "pingoption.selected.count"}));
    struct stat st;
    ASSERT_EQ(::stat(file("persist.plist").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions. Settings must be readable by
    // their owner alone, which the usual umask of 022 would not bring about for a file created
    // with mode 0666: that gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    UserDefaults reader("persist");
    EXPECT_EQ(reader.arrayForKey("recent_domains"), (Array {"example.org", "127.0.0.1"}));
    EXPECT_EQ(reader.integerForKey("pingoption.selected.count"), 10);
    // Suites are separate files.
    UserDefaults other("other.suite");
    EXPECT_TRUE(other.objectForKey("recent_domains").isNull());
}

TEST_F(UserDefaultsTest, ChangesAreWrittenAtProcessExit)
{
    // The child inherits the storage directory set by the fixture, so both processes mean the same
    // file.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Never destroyed: only the exit handler can write this change.
        auto *defaults = new UserDefaults("atexit");
        defaults->setObject("written", "at exit");
        // std::exit runs the registered exit handlers, which _exit would skip. It also keeps the
        // child from returning into the test runner, where TearDown would delete the directory
        // before the parent has looked at it.
        std::exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG waitpid returns 0 while the child still runs. Polling against a deadline makes
    // an exit handler that hangs fail the test after 30 seconds instead of blocking it.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "child did not exit";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal, such as a crash in the exit handler, is not WIFEXITED and fails
    // here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(onDisk("atexit"), Value(Dictionary {{"written", "at exit"}}));
}

// Two stores on one file stand in for two programs. Each sees the other's changes only through
// synchronize(), which combines the file's content with the store's own unsaved changes.
TEST_F(UserDefaultsTest, SynchronizePicksUpAnotherInstancesChanges)
{
    UserDefaults first("shared");
    UserDefaults second("shared");
    first.setObject("a", "from first");
    first.setObject("both", 1);
    ASSERT_TRUE(first.synchronize());
    EXPECT_TRUE(second.objectForKey("a").isNull()); // not before synchronize

    // At this point the file holds "a" and "both" = 1, and the second store has two unsaved
    // changes. Its synchronize() must take "a" from the file and lay its own "b" and "both" = 2 on
    // top.
    second.setObject("b", "from second");
    second.setObject("both", 2);
    ASSERT_TRUE(second.synchronize());
    // The second instance kept the first one's key and won on the shared one.
    EXPECT_EQ(second.stringForKey("a"), "from first");
    EXPECT_EQ(onDisk("shared"),
              Value(Dictionary {{"a", "from first"}, {"both", 2}, {"b", "from second"}}));

    // The first store saved its 1 for "both" earlier and has nothing unsaved left, so it must
    // accept the 2 from the file and not write its older value back.
    ASSERT_TRUE(first.synchronize());
    EXPECT_EQ(first.stringForKey("b"), "from second");
    EXPECT_EQ(first.integerForKey("both"), 2);

    // A removal elsewhere is picked up too, and a file deleted by hand reads empty.
    second.removeObjectForKey("a");
    // A removal has to be carried as a change of its own. If the store merely lacked the key,
    // merging with the file would bring "a" back.
    ASSERT_TRUE(second.synchronize());
    ASSERT_TRUE(first.synchronize());
    EXPECT_TRUE(first.objectForKey("a").isNull());
    // The first store still has the keys in memory, but with no unsaved changes the missing file
    // wins and they are dropped, not written again.
    ASSERT_FALSE(files::removeItem(file("shared.plist")));
    ASSERT_TRUE(first.synchronize());
    EXPECT_TRUE(first.dictionaryRepresentation().empty());
}

// Threads save to one file both through a shared object and through separate ones, which covers
// locking inside an object as well as merging between objects. No two threads use the same key, so
// each write must survive.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kKeys = 25;
    UserDefaults shared("concurrent");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while threads start.
        // The shared store is captured by reference, which holds because all threads are joined
        // before it goes out of scope.
        threads.emplace_back([t, &shared] {
            // Half the threads share one object, the others have their own.
            UserDefaults own("concurrent");
            UserDefaults &defaults = (t % 2) ? own : shared;
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
                defaults.setInteger(key, t * 1000 + k);
                // The value is read back at once, often before it is saved. A synchronize()
                // running in another thread on the same object must not drop it.
                EXPECT_EQ(defaults.integerForKey(key), t * 1000 + k);
                // Saves happen at k = 0, 5, 10, 15 and 20, so the threads' saves mix with changes
                // that are still pending elsewhere.
                if (k % 5 == 0)
                    defaults.synchronize();
            }
            defaults.synchronize();
        });
    }
    for (auto &thread : threads)
        thread.join();
    // The threads with their own store wrote keys that the shared one has not seen yet; this call
    // brings them in before the checks below.
    ASSERT_TRUE(shared.synchronize());

    const Value stored = onDisk("concurrent");
    ASSERT_TRUE(stored.isDictionary());
    // 8 threads with 25 keys each make 200. The loop below finds lost or wrong values, and the
    // count also finds stray ones.
    EXPECT_EQ(stored.size(), std::size_t(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
            EXPECT_EQ(stored[key], Value(t * 1000 + k)) << key;
            EXPECT_EQ(shared.integerForKey(key), t * 1000 + k) << key;
        }
    }
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideNeverLost)
{
    const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>precious</key>";
    writeRaw("damaged.plist", garbage);
    // The usual name for the damaged file is already taken, so the store has to find another one
    // and must not replace what is there.
    writeRaw("damaged.plist.corrupt", "an earlier casualty");

    UserDefaults defaults("damaged");
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    // Reading, and synchronizing without changes, leave the file in place.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(stringFromData(*files::readFile(file("damaged.plist"))), garbage);

    ::testing::internal::CaptureStderr();
    // Moving the damaged file aside is put off until there is something to write, so the warning
    // belongs to this save and not to opening the store.
    defaults.setObject("fresh", 1);
    ASSERT_TRUE(defaults.synchronize());
    const std::string log = ::testing::internal::GetCapturedStderr();

    // The damaged bytes are kept under a free name, the earlier one untouched.
    EXPECT_EQ(stringFromData(*files::readFile(file("damaged.plist.corrupt"))),
              "an earlier casualty");
    EXPECT_EQ(stringFromData(*files::readFile(file("damaged.plist.corrupt.1"))), garbage);
    EXPECT_EQ(onDisk("damaged"), Value(Dictionary {{"fresh", 1}}));
    EXPECT_NE(log.find("damaged.plist.corrupt.1"), std::string::npos) << log;
    // The first line break must also be the last character, which means exactly one line. The
    // check above has already ruled out an empty log.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;

    // A file of the wrong shape counts as damaged too.
    auto array = plist::serialize(Array {1, 2}, plist::Format::Binary);
    // These bytes parse without error, but the top level is an array. A settings file needs a
    // dictionary there to hold its keys.
    writeRaw("shape.plist", stringFromData(*array));
    UserDefaults shape("shape");
    shape.setBool("ok", true);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(shape.synchronize());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(files::readFile(file("shape.plist.corrupt")), array);
}

namespace {

// Each pair of digits becomes one byte, so "0a41" gives 0x0A and 0x41, and a single digit left at
// the end is ignored. Zero bytes are kept, as std::string carries its own length. A character that
// is not a hex digit can make std::stoi throw.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), 0, 16)));
    return bytes;
}

// All opening tags come first and then all closing ones, so a depth of 2 gives two arrays, one
// inside the other. At great depth a parser that calls itself for each level without a limit would
// run out of stack.
std::string nestedArraysXml(int depth)
{
    std::string xml = "<?xml version=\"1.0\"?><plist>";
    for (int i = 0; i < depth; ++i)
        xml += "<array>";
    for (int i = 0; i < depth; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

} // namespace

// Files another writer (or damage) left behind: a value that cannot be
// written back is left out with the original kept aside, a file that cannot
// be read is moved aside whole, and in every case later changes are saved.
TEST_F(UserDefaultsTest, EveryDamagedFileStillLetsLaterChangesSave)
{
    const struct
    {
        const char *name;
        // Kept as std::string and not a C string because the binary cases contain zero bytes,
        // which would cut a C string short.
        std::string bytes;
        // What the store should still show after loading. An empty dictionary means that nothing
        // in the file could be used.
        Dictionary survivors;
    } cases[] = {
        {"date beyond what can be written",
         "<?xml version=\"1.0\"?><plist><dict><key>keep</key><string>yes</string>"
         "<key>when</key><date>2100-01-01T00:00:00Z</date></dict></plist>",
         Dictionary {{"keep", "yes"}}},
        {"string with U+0000",
         fromHex("62706c6973743030d10102516b6200610000080b0d000000000000010100000000000000030000"
                 "0000000000000000000000000012"),
         Dictionary {}},
        {"key with U+0000",
         fromHex("62706c6973743030d1010262006100001007080b10000000000000010100000000000000030000"
                 "0000000000000000000000000012"),
         Dictionary {}},
        {"XML nested 200,000 levels", nestedArraysXml(200000), Dictionary {}},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A domain for each case keeps the files and their ".corrupt" copies apart, so each copy
        // can be expected under the plain name.
        const std::string domain = "case" + std::to_string(index++);
        writeRaw(domain + ".plist", c.bytes);
        ::testing::internal::CaptureStderr();
        UserDefaults defaults(domain);
        EXPECT_EQ(defaults.dictionaryRepresentation(), c.survivors);
        defaults.setObject("fresh", 1);
        EXPECT_TRUE(defaults.synchronize());
        // The second change shows that the store has recovered for good and did not just manage
        // one save.
        defaults.setObject("later", 2);
        EXPECT_TRUE(defaults.synchronize());
        ::testing::internal::GetCapturedStderr();

        Dictionary expected = c.survivors;
        expected.set("fresh", 1);
        expected.set("later", 2);
        EXPECT_EQ(onDisk(domain), Value(expected));
        // The copy must be the complete original, even where part of it was readable. In the first
        // case that is the only place where the date is still found.
        EXPECT_EQ(stringFromData(*files::readFile(file(domain + ".plist.corrupt"))), c.bytes);
        UserDefaults reread(domain);
        EXPECT_EQ(reread.dictionaryRepresentation(), expected);
    }
}

TEST_F(UserDefaultsTest, DirectoryWhereTheFileBelongsIsMovedAside)
{
    // A directory where the file belongs cannot be read; it is moved aside
    // like damaged content rather than removed.
    ASSERT_FALSE(files::createDirectory(file("dir.plist/inner")));
    // The directory holds a folder named "inner", so it is not empty, and finding "inner" again
    // under the new name shows that its content moved along.
    UserDefaults defaults("dir");
    defaults.setObject("k", "v");
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(defaults.synchronize());
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(files::isDirectory(file("dir.plist.corrupt/inner")));
    EXPECT_EQ(onDisk("dir"), Value(Dictionary {{"k", "v"}}));
}

namespace {

// Device and inode tell whether a path still leads to the same entry. A file replaced through a
// rename gets a new inode, and one overwritten in place usually shows in its size.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;
    off_t size = 0;
    bool operator==(const FileIdentity &) const = default;
};

// The entry at `path` itself, a link not followed.
FileIdentity identity(const std::string &path)
{
    struct stat st
    { };
    // A path with nothing there gives the all-zero default, whose type matches neither S_IFREG nor
    // S_IFLNK.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, st.st_mode & S_IFMT, st.st_size};
}

} // namespace

// Whatever stands where a settings file belongs, opening the store neither
// waits for a writer nor reads without end. What it cannot read it leaves
// as it is, neither moved aside nor written over; a link to a good file is
// read and written through, and stays a link.
TEST_F(UserDefaultsTest, OnlyRegularFilesOfBoundedLengthAreReadAndWrittenThroughLinks)
{
    ASSERT_FALSE(files::createDirectory(m_dir + "/config"));
    ASSERT_FALSE(files::createDirectory(m_dir + "/dotfiles"));
    const std::string dotfile = m_dir + "/dotfiles/linked.plist";
    // writeRaw writes only into the config folder, so the good file is made there and then moved
    // to where the link will lead.
    writeRaw("kept.plist",
             stringFromData(*plist::serialize(Dictionary {{"kept", 1}}, plist::Format::Xml)));
    ASSERT_EQ(::rename(file("kept.plist").c_str(), dotfile.c_str()), 0);
    // A relative link target is resolved from the folder that holds the link, here "config", and
    // not from the working directory.
    ASSERT_EQ(::symlink("../dotfiles/linked.plist", file("linked.plist").c_str()), 0);
    // Reading this device gives zero bytes without end, so a store that simply reads to the end of
    // the file would not return.
    ASSERT_EQ(::symlink("/dev/zero", file("zero.plist").c_str()), 0);
    const int fd = ::open(file("long.plist").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Sets the length to one byte over the limit without writing the data, which makes a file that
    // is too long by the smallest step.
    ASSERT_EQ(::ftruncate(fd, off_t(settingsfile::kMaximumFileLength) + 1), 0);
    ::close(fd);
    pf::testing::BoundedFifo fifo(file("fifo.plist"));
    ASSERT_TRUE(fifo.made());

    // Separate bits, so that one integer carries both answers back: a readable file should give 1
    // | 2 = 3, an unreadable one 1, since its save must fail.
    enum Outcome { kContentAsExpected = 1, kSaved = 2 };
    const struct
    {
        const char *domain;
        bool readable;
    } cases[] = {
        {"fifo", false},
        {"zero", false},
        {"long", false},
        {"linked", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string path = file(std::string(c.domain) + ".plist");
        // Taken before the store is opened, to be compared once it has tried to save.
        const FileIdentity before = identity(path);
        const Dictionary expected = c.readable ? Dictionary {{"kept", 1}} : Dictionary {};
        ::testing::internal::CaptureStderr();
        const std::optional<int> outcome = pf::testing::runInBoundedChild([&] {
            UserDefaults defaults(c.domain);
            const bool asExpected = defaults.dictionaryRepresentation() == expected;
            defaults.setObject("fresh", 2);
            return (asExpected ? kContentAsExpected : 0) | (defaults.synchronize() ? kSaved : 0);
        });
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome,
                  std::optional<int>(c.readable ? kContentAsExpected | kSaved : kContentAsExpected))
            << "nullopt when the store hung or aborted";
        EXPECT_FALSE(files::exists(path + ".corrupt"));
        if (c.readable) {
            EXPECT_EQ(identity(path).type, S_IFLNK);
            // Read by its real path and not through the link, to show that the save reached the
            // file behind it.
            auto data = files::readFile(dotfile);
            ASSERT_TRUE(data);
            EXPECT_EQ(plist::parse(*data), Value(Dictionary {{"kept", 1}, {"fresh", 2}}));
        } else {
            EXPECT_EQ(identity(path), before) << "changed what could not be read";
        }
    }
    EXPECT_FALSE(fifo.released()) << "the store waited for the pipe's writer";
}

// A settings file kept in a dotfiles checkout behind a symbolic link: what
// cannot be read back whole is kept aside under the usual name, while the
// link stays and leads to a fresh file in the checkout.
TEST_F(UserDefaultsTest, BadDotfileBehindALinkIsKeptAsideAndTheLinkStays)
{
    ASSERT_FALSE(files::createDirectory(m_dir + "/config"));
    ASSERT_FALSE(files::createDirectory(m_dir + "/dotfiles"));
    const struct
    {
        const char *domain;
        std::string bytes;
        Dictionary survivors;
    } cases[] = {
        {"damaged", "<?xml version=\"1.0\"?><plist><dict><key>precious</key>", Dictionary {}},
        {"pruned",
         "<?xml version=\"1.0\"?><plist><dict><key>keep</key><string>yes</string>"
         "<key>when</key><date>2100-01-01T00:00:00Z</date></dict></plist>",
         Dictionary {{"keep", "yes"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string name = std::string(c.domain) + ".plist";
        const std::string dotfile = m_dir + "/dotfiles/" + name;
        const std::string link = file(name);
        ASSERT_FALSE(files::writeFileAtomically(dotfile, c.bytes));
        // The link is relative, as in the test above, and its exact text is compared later on.
        ASSERT_EQ(::symlink(("../dotfiles/" + name).c_str(), link.c_str()), 0);

        ::testing::internal::CaptureStderr();
        {
            // The inner scope ends the store while the output is still captured and before the
            // files are examined, so nothing can be written after the checks begin.
            UserDefaults defaults(c.domain);
            EXPECT_EQ(defaults.dictionaryRepresentation(), c.survivors);
            defaults.setObject("fresh", 1);
            EXPECT_TRUE(defaults.synchronize());
        }
        ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(identity(link).type, S_IFLNK);
        std::array<char, 256> target {};
        // readlink adds no terminating zero and returns -1 on failure. The length is therefore
        // passed explicitly, and the clamp turns -1 into an empty string that fails the comparison
        // instead of a huge length.
        EXPECT_EQ(std::string(target.data(),
                              std::size_t(std::max<ssize_t>(
                                  0, ::readlink(link.c_str(), target.data(), target.size() - 1)))),
                  "../dotfiles/" + name);
        // The copy kept aside must be the damaged content itself. Moving the link would leave a
        // link here that leads to the file about to be replaced.
        EXPECT_EQ(identity(link + ".corrupt").type, S_IFREG);
        const auto aside = files::readFile(link + ".corrupt");
        ASSERT_TRUE(aside);
        EXPECT_EQ(stringFromData(*aside), c.bytes);
        Dictionary expected = c.survivors;
        expected.set("fresh", 1);
        const auto stored = files::readFile(dotfile);
        ASSERT_TRUE(stored);
        EXPECT_EQ(plist::parse(*stored), Value(expected));
    }
}

// A rename that fails for anything in a "dotfiles" folder, as on a mount
// the user cannot change.
int renameOutsideDotfiles(const char *from, const char *to)
{
    // Only the source path is examined. Moving the dotfile away fails, while the link, whose own
    // path lies in "config", can still be moved.
    if (std::string_view(from).find("/dotfiles/") != std::string_view::npos) {
        errno = EROFS;
        return -1;
    }
    // With RENAME_NOREPLACE the call fails if the target exists, so a file kept aside earlier is
    // not overwritten.
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

TEST_F(UserDefaultsTest, ADotfileThatCannotBeMovedLeavesItsLinkAsideAndSettingsSaveAgain)
{
    ASSERT_FALSE(files::createDirectory(m_dir + "/config"));
    ASSERT_FALSE(files::createDirectory(m_dir + "/dotfiles"));
    const std::string dotfile = m_dir + "/dotfiles/stuck.plist";
    const std::string link = file("stuck.plist");
    const std::string damagedBytes = "<?xml version=\"1.0\"?><plist><dict><key>x</key>";
    ASSERT_FALSE(files::writeFileAtomically(dotfile, damagedBytes));
    ASSERT_EQ(::symlink(dotfile.c_str(), link.c_str()), 0);

    // The hook applies to the whole process, so the previous function is kept and put back.
    // Between the two calls only EXPECT is used, which does not return early, so the restoring
    // line is reached.
    const auto previous = files::setRenameFunctionForTesting(renameOutsideDotfiles);
    ::testing::internal::CaptureStderr();
    {
        UserDefaults defaults("stuck");
        defaults.setObject("fresh", 1);
        EXPECT_TRUE(defaults.synchronize());
    }
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    files::setRenameFunctionForTesting(previous);

    EXPECT_NE(warnings.find("is moved aside instead"), std::string::npos) << warnings;
    // With the dotfile stuck, the link is what gets moved. It still leads to the damaged bytes,
    // which stay where they were.
    EXPECT_EQ(identity(link + ".corrupt").type, S_IFLNK);
    const auto untouched = files::readFile(dotfile);
    ASSERT_TRUE(untouched);
    EXPECT_EQ(stringFromData(*untouched), damagedBytes);
    // The settings path is now a plain file, no longer tied to the dotfiles folder, so that saving
    // works again.
    EXPECT_EQ(identity(link).type, S_IFREG);
    const auto stored = files::readFile(link);
    ASSERT_TRUE(stored);
    EXPECT_EQ(plist::parse(*stored), Value(Dictionary {{"fresh", 1}}));
}

// A write killed between making its temporary file and renaming it leaves
// that file behind; the next write of the same settings file removes it
// once it is old enough to belong to no write under way.
TEST_F(UserDefaultsTest, WritesRemoveStaleTemporaryFilesOfTheirOwnFileOnly)
{
    writeRaw("tidy.plist", stringFromData(*plist::serialize(Dictionary {}, plist::Format::Xml)));
    const std::string hex(32, 'A');
    const std::string stale = file(".tidy.plist.tmp-" + hex);
    const std::string young = file(".tidy.plist.tmp-" + std::string(32, 'B'));
    // Each name misses the pattern in one way: another settings file, 33 digits in place of 32, a
    // suffix that is not hexadecimal, and no leading dot.
    const std::string others[] = {
        file(".other.plist.tmp-" + hex),
        file(".tidy.plist.tmp-" + hex + "0"),
        file(".tidy.plist.tmp-notours"),
        file("tidy.plist.tmp-" + hex),
    };
    // One minute past the limit, so the result does not hang on how fast the test runs.
    const auto old = std::chrono::system_clock::now() - settingsfile::kStaleTemporaryAge
        - std::chrono::minutes(1);
    const struct timespec oldTimes[2] = {
        {std::chrono::system_clock::to_time_t(old), 0},
        {std::chrono::system_clock::to_time_t(old), 0},
    };
    for (const std::string &path : {stale, young, others[0], others[1], others[2], others[3]})
        ASSERT_FALSE(files::writeFileAtomically(path, std::string_view("partial")));
    // The other names are made just as old, so only their names can protect them. The young file
    // is left out and keeps its fresh time, so only its age protects it.
    for (const std::string &path : {stale, others[0], others[1], others[2], others[3]})
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), oldTimes, 0), 0);

    UserDefaults defaults("tidy");
    defaults.setObject("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_FALSE(files::exists(stale));
    EXPECT_TRUE(files::exists(young));
    for (const std::string &path : others)
        EXPECT_TRUE(files::exists(path)) << path;
    EXPECT_EQ(onDisk("tidy"), Value(Dictionary {{"k", 1}}));
}

// The domain can be changed until the standard object is first requested. After that,
// setApplicationDomain() returns false and changes nothing.
TEST(UserDefaultsStandard, ApplicationDomainIsFixedAtFirstUse)
{
    char pattern[] = "/tmp/pf-defaults-standard-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    UserDefaults::setStorageDirectory(pattern);
    EXPECT_EQ(UserDefaults::applicationDomain(), "platform_userdefaults_test");
    EXPECT_TRUE(UserDefaults::setApplicationDomain("net.brantwell.Corvane"));
    EXPECT_EQ(UserDefaults::applicationDomain(), "net.brantwell.Corvane");

    UserDefaults &standard = UserDefaults::standardUserDefaults();
    EXPECT_EQ(&standard, &UserDefaults::standardUserDefaults());
    EXPECT_EQ(standard.domain(), "net.brantwell.Corvane");
    EXPECT_EQ(standard.filePath(), std::string(pattern) + "/net.brantwell.Corvane.plist");
    EXPECT_FALSE(UserDefaults::setApplicationDomain("too.late"));
    EXPECT_EQ(standard.domain(), "net.brantwell.Corvane");

    standard.setObject("LanScanPreferredInterface", "eth0");
    EXPECT_TRUE(standard.synchronize());
    EXPECT_TRUE(files::isRegularFile(standard.filePath()));
    // The standard object outlives this test, so its key is removed and the removal saved before
    // the directory goes.
    standard.removeObjectForKey("LanScanPreferredInterface");
    EXPECT_TRUE(standard.synchronize());
    UserDefaults::setStorageDirectory({});
    files::removeItem(pattern);
}

TEST(UserDefaultsStandard, ChangesAreWrittenSoonWithoutSynchronize)
{
    // A program killed or crashed runs no exit handler: its settings must
    // already be on disk.
    char pattern[] = "/tmp/pf-defaults-soon-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    UserDefaults::setStorageDirectory(pattern);
    UserDefaults &standard = UserDefaults::standardUserDefaults();
    standard.setObject("recent_domains", Array {"example.org"});
    standard.setObject("pingoption.selected.count", 10);
    standard.removeObjectForKey("pingoption.selected.count");
    // A file that is missing, does not parse or holds no dictionary reads as empty, which lets the
    // loop below simply try again. The dictionary is returned as a copy because the parsed value
    // ends with the lambda.
    const auto stored = [&] {
        const auto data = files::readFile(standard.filePath());
        const auto value = data ? plist::parse(*data) : std::nullopt;
        const Dictionary *dictionary = value ? value->dictionaryIf() : nullptr;
        return dictionary ? *dictionary : Dictionary();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The save happens in the background, so the file is polled every 20 milliseconds for up to 10
    // seconds. If nothing arrives, the comparison after the loop fails.
    while (stored().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(stored(), (Dictionary {{"recent_domains", Array {"example.org"}}}));
    standard.removeObjectForKey("recent_domains");
    EXPECT_TRUE(standard.synchronize());
    UserDefaults::setStorageDirectory({});
    files::removeItem(pattern);
}

TEST(UserDefaultsStandard, StorageDirectoryFollowsXdgConfigHome)
{
    const char *old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv call below may invalidate the pointer from getenv. From
    // then on the pointer serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    UserDefaults::setStorageDirectory({});
    // A location from the environment gets the program's own folder added to it, while one set
    // explicitly, as below, is used unchanged.
    EXPECT_EQ(UserDefaults::storageDirectory(), "/somewhere/config/corvane");
    UserDefaults::setStorageDirectory("/elsewhere");
    EXPECT_EQ(UserDefaults::storageDirectory(), "/elsewhere");
    UserDefaults::setStorageDirectory({});
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
