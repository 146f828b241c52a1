/*
 * Exercises FLTUserDefaults, a key-value store that holds its values in memory and puts them into
 * one property-list file on synchronize, against real files under a temporary directory. The
 * fixture owns that directory, a platform defaults object lent to the stores by raw pointer, and a
 * log sink that collects the store's messages. A typical test prepares something on disk, opens a
 * store on it, changes values and synchronizes, then opens a second store on the same directory,
 * so that what it sees comes from the file and not from the first store's memory. The tests cover
 * damaged, oversized, blocked and symlinked files, values with no property-list form, and the move
 * of keys out of the platform defaults.
 */
#include "Trellis/FLTUserDefaults.h"

#include "Faultline/Faultline.h"

#include "pf/Files.h"
#include "pf/Log.h"
#include "pf/PropertyList.h"
#include "pf/SettingsFile.h"
#include "pf/testing/BoundedChild.h"
#include "pf/testing/BoundedFifo.h"
#include "pf/testing/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class UserDefaultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/trellis-defaults-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // The storage directory is set before the platform defaults object is built, so that
        // object starts out with its storage under m_root rather than in the real user's settings.
        pf::UserDefaults::setStorageDirectory(m_root + "/platform");
        m_platform = std::make_unique<pf::UserDefaults>("io.corvane.test");
        // The sink captures this and appends under m_mutex. Only the store's own category is kept,
        // so tests can rely on the first or last collected line being a message of the store.
        pf::log::setSink([this](pf::log::Level, std::string_view category, std::string_view text) {
            std::lock_guard guard(m_mutex);
            if (category == "Trellis:UserDefaults")
                m_lines.emplace_back(text);
        });
    }
    void TearDown() override
    {
        // The sink goes first because it points into this fixture, which is destroyed after
        // TearDown. The platform object is released before its directory is deleted.
        pf::log::setSink({});
        m_platform.reset();
        pf::UserDefaults::setStorageDirectory("");
        pf::files::removeItem(m_root);
    }
    // Only the path is built; nothing is created here. Tests that need the directory beforehand
    // make it themselves, the others leave that to synchronize.
    std::string storeDirectory() const { return m_root + "/data/io.corvane_app/com.faultline"; }
    // The store receives a bare pointer to m_platform, so it must not outlive the fixture's
    // object. Stores held in a test's local variables are gone before TearDown resets it.
    std::unique_ptr<FLTUserDefaults> makeStore(const std::string &directory)
    {
        return std::make_unique<FLTUserDefaults>(directory, m_platform.get());
    }
    // Returns a copy taken under the lock, so callers can iterate over it while further messages
    // arrive.
    std::vector<std::string> lines()
    {
        std::lock_guard guard(m_mutex);
        return m_lines;
    }

    std::string m_root;
    std::unique_ptr<pf::UserDefaults> m_platform;
    std::mutex m_mutex;
    // Guarded by m_mutex: written by the log sink, read through lines().
    std::vector<std::string> m_lines;
};

TEST_F(UserDefaultsTest, valuesReachTheFileOnlyBySynchronize)
{
    auto store = makeStore(storeDirectory());
    EXPECT_EQ(store->fileURL(), storeDirectory() + "/FLTUserDefaults.plist");
    store->setString("uuid-1", "com.faultline.iuuid");
    store->setBool(true, "flag");
    store->setObject(pf::Value(5), "number");
    // Setting a null value removes the key, which is why "number" is missing from the file checked
    // below.
    store->setObject(pf::Value(), "number");
    EXPECT_TRUE(store->objectForKey("number").isNull());
    // A second store on the same directory sees only the disk, so an empty result shows that the
    // setters above wrote nothing.
    EXPECT_TRUE(makeStore(storeDirectory())->dictionaryRepresentation().empty());

    ASSERT_TRUE(store->synchronize());
    // Set after the save and never synchronized, so the reopened store must not know it.
    store->setString("later", "unsaved");
    auto reopened = makeStore(storeDirectory());
    EXPECT_EQ(reopened->stringForKey("com.faultline.iuuid"), "uuid-1");
    EXPECT_TRUE(reopened->boolForKey("flag"));
    EXPECT_TRUE(reopened->objectForKey("unsaved").isNull());
    // Parses the file directly, without the store, so a mistake shared by the store's reading and
    // writing cannot hide.
    const auto onDisk = pf::plist::parse(*pf::files::readFile(store->fileURL()));
    ASSERT_TRUE(onDisk && onDisk->isDictionary());
    // Three keys were set before the save and "number" was cleared again, leaving the identifier
    // and the flag: 3 - 1 = 2.
    EXPECT_EQ(onDisk->size(), 2u);
}

TEST_F(UserDefaultsTest, typedReadsRefuseOtherTypes)
{
    auto store = makeStore(storeDirectory());
    store->setObject(pf::Value(1), "number");
    store->setString("YES", "text");
    EXPECT_EQ(store->stringForKey("number"), std::nullopt);
    // Text is not interpreted as a truth value, not even "YES", while the number 1 in the next
    // check does read as true.
    EXPECT_FALSE(store->boolForKey("text"));
    EXPECT_TRUE(store->boolForKey("number"));
    store->removeAllObjects();
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, badFilesStartEmpty)
{
    const std::string directory = storeDirectory();
    // The pf::files calls that change the disk return something that tests true on failure, so
    // ASSERT_FALSE means the step worked. The extra "inner" level makes the conflicting directory
    // non-empty, so removing it takes a recursive delete.
    ASSERT_FALSE(pf::files::createDirectory(directory + "/FLTUserDefaults.plist/inner"));
    auto store = makeStore(directory);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    // Opening alone must clear the conflict; no synchronize has run yet.
    EXPECT_FALSE(pf::files::exists(store->fileURL()));
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().front(),
              "found directory where file expected. Removing conflicting directory");

    // The path is free again after the removal above, so the same name can now hold a regular file
    // with unparsable content.
    ASSERT_FALSE(pf::files::writeFileAtomically(store->fileURL(), std::string_view("not a plist")));
    auto damaged = makeStore(directory);
    EXPECT_TRUE(damaged->dictionaryRepresentation().empty());
    EXPECT_EQ(lines().back(), "failed to read existing UserDefaults file");
    // The damaged file is kept aside rather than overwritten.
    damaged->setString("v", "k");
    EXPECT_TRUE(damaged->synchronize());
    const auto aside = pf::files::readFile(store->fileURL() + ".corrupt");
    ASSERT_TRUE(aside);
    EXPECT_EQ(std::string(aside->begin(), aside->end()), "not a plist");
    // The fresh file takes the usual name while the damaged bytes stay under ".corrupt", so
    // neither replaces the other.
    EXPECT_EQ(makeStore(directory)->stringForKey("k"), "v");
}

// The store's file kept in a dotfiles checkout behind a symbolic link: a
// damaged one is kept aside under the usual name, the link stays and leads
// to the fresh file written in its target's place.
TEST_F(UserDefaultsTest, damagedFileBehindALinkIsKeptAsideAndTheLinkStays)
{
    const std::string directory = storeDirectory();
    const std::string dotfile = m_root + "/dotfiles/FLTUserDefaults.plist";
    ASSERT_FALSE(pf::files::createDirectory(directory));
    ASSERT_FALSE(pf::files::createDirectory(m_root + "/dotfiles"));
    ASSERT_FALSE(pf::files::writeFileAtomically(dotfile, std::string_view("not a plist")));
    const std::string link = directory + "/FLTUserDefaults.plist";
    ASSERT_EQ(::symlink(dotfile.c_str(), link.c_str()), 0);

    auto store = makeStore(directory);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    store->setString("v", "k");
    EXPECT_TRUE(store->synchronize());

    struct stat status
    { };
    // lstat looks at the link itself. With stat, a regular file put in the link's place would look
    // the same as an intact link.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // The kept copy must be a regular file next to the link. Had the link itself been renamed,
    // this entry would be a symlink and the check would fail.
    ASSERT_EQ(::lstat((link + ".corrupt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    const auto aside = pf::files::readFile(link + ".corrupt");
    ASSERT_TRUE(aside);
    EXPECT_EQ(std::string(aside->begin(), aside->end()), "not a plist");
    // Read through the target's own path, which shows that the save landed in the dotfiles
    // directory and not beside the link.
    const auto stored = pf::files::readFile(dotfile);
    ASSERT_TRUE(stored);
    EXPECT_EQ(pf::plist::parse(*stored), pf::Value(pf::Dictionary {{"k", "v"}}));
}

// Turns each pair of hex digits into one byte, so "0a41" gives the two bytes 0x0a and 0x41. A
// trailing single digit is ignored, and std::stoi throws if a pair does not start with a hex
// digit. The result may contain NUL bytes, so it has to be handled by length and not as a C
// string.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Files with values no property list can hold when written: each value is
// dropped on reading with a warning that names it, the file is kept aside,
// and every later synchronize saves.
TEST_F(UserDefaultsTest, valuesThatCannotBeWrittenBackAreDroppedOnRead)
{
    const struct
    {
        const char *name;
        std::string bytes;
        // Key whose value the store must drop and name in its warning; survivors lists what has to
        // remain after reading.
        const char *dropped;
        pf::Dictionary survivors;
    } cases[] = {
        {"binary list with a date in year 100000",
         fromHex("62706c6973743030d30102030405065f1013636f6d2e6661756c746c696e652e69757569645f1012"
                 "636f6d2e6661756c746c696e652e7768656e54666c616756757569642d313342868052a111400009"
                 "080f253a3f464f0000000000000101000000000000000700000000000000000000000000000050"),
         "com.faultline.when", pf::Dictionary {{"com.faultline.iuuid", "uuid-1"}, {"flag", true}}},
        {"binary list with a NUL in a string",
         fromHex("62706c6973743030d101025269646200610000080b0e000000000000010100000000000000030000"
                 "0000000000000000000000000013"),
         "id", pf::Dictionary {}},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory through the index suffix, so a file or ".corrupt" copy
        // from one case cannot affect the next.
        const std::string directory = storeDirectory() + std::to_string(index++);
        ASSERT_FALSE(pf::files::createDirectory(directory, true));
        const std::string file = directory + "/FLTUserDefaults.plist";
        ASSERT_FALSE(pf::files::writeFileAtomically(file, std::string_view(c.bytes)));
        {
            // Earlier messages are cleared so that a warning from the previous case cannot satisfy
            // this one.
            std::lock_guard guard(m_mutex);
            m_lines.clear();
        }

        auto store = makeStore(directory);
        EXPECT_EQ(store->dictionaryRepresentation(), c.survivors);
        const auto warned = lines();
        EXPECT_TRUE(std::any_of(warned.begin(), warned.end(), [&](const std::string &line) {
            // The name is searched with its quotes, since a bare short key such as id could turn
            // up inside other words of the message.
            return line.find("\"" + std::string(c.dropped) + "\"") != std::string::npos
                && line.find("cannot be written back") != std::string::npos;
        }));
        store->setString("fresh", "later");
        EXPECT_TRUE(store->synchronize());
        // The second save follows one that already replaced the file. It must succeed too, and the
        // ".corrupt" copy compared below must still hold the original bytes afterwards.
        store->setBool(true, "second");
        EXPECT_TRUE(store->synchronize());

        // The first case ends with its 2 survivors plus 2 new keys, the second with the 2 new keys
        // alone.
        pf::Dictionary expected = c.survivors;
        expected.set("later", "fresh");
        expected.set("second", true);
        EXPECT_EQ(makeStore(directory)->dictionaryRepresentation(), expected);
        const auto aside = pf::files::readFile(file + ".corrupt");
        ASSERT_TRUE(aside);
        EXPECT_EQ(std::string(aside->begin(), aside->end()), c.bytes);
    }
}

// A value with no property-list form is refused when set: it would make
// every later synchronize fail.
TEST_F(UserDefaultsTest, unwritableValuesAreRefusedWhenSet)
{
    auto store = makeStore(storeDirectory());
    store->setString("kept", "key");
    // This refused value targets a key that is already set, the next one a new key. The old value
    // must survive the first and no entry may appear for the second, which leaves exactly one
    // pair.
    store->setObject(pf::Value(pf::Date(1e12)), "key");
    // The explicit length 3 keeps the embedded NUL; built from the literal alone, the string would
    // end after "a".
    store->setObject(pf::Value(std::string("a\0b", 3)), "other");
    EXPECT_EQ(store->dictionaryRepresentation(), (pf::Dictionary {{"key", "kept"}}));
    EXPECT_TRUE(store->synchronize());
    const auto logged = lines();
    // rfind with position 0 matches only at the start of the line, so this counts messages
    // beginning with the phrase, one for each refused value.
    EXPECT_EQ(std::count_if(
                  logged.begin(), logged.end(),
                  [](const std::string &line) { return line.rfind("Refusing to store", 0) == 0; }),
              2);
}

TEST_F(UserDefaultsTest, takeOverMovesTheKeyOnlyOnceWritten)
{
    m_platform->setObject("com.faultline.iuuid", pf::Value("legacy"));
    auto store = makeStore(storeDirectory());
    EXPECT_EQ(store->objectForKeyByMigratingFromNSUserDefaults("com.faultline.iuuid"),
              pf::Value("legacy"));
    // The key has left the platform defaults, and the next check finds it on disk although this
    // test never called synchronize: the migration saves by itself before it removes the source.
    EXPECT_TRUE(m_platform->objectForKey("com.faultline.iuuid").isNull());
    EXPECT_EQ(makeStore(storeDirectory())->stringForKey("com.faultline.iuuid"), "legacy");
    EXPECT_TRUE(store->objectForKeyByMigratingFromNSUserDefaults("absent").isNull());
    EXPECT_TRUE(store->objectForKeyByMigratingFromNSUserDefaults("").isNull());

    // A regular file where the directory belongs: the write fails and the
    // platform keeps its values.
    ASSERT_FALSE(pf::files::writeFileAtomically(m_root + "/blocker", std::string_view("x")));
    auto blocked = makeStore(m_root + "/blocker/com.faultline");
    m_platform->setObject("a", pf::Value("1"));
    m_platform->setObject("b", pf::Value("2"));
    // The caller still gets the value when saving fails; only the removal from the platform
    // defaults is held back.
    EXPECT_EQ(blocked->objectForKeyByMigratingFromNSUserDefaults("a"), pf::Value("1"));
    blocked->migrateFromNSUserDefaults({"a", "b"});
    EXPECT_EQ(m_platform->stringForKey("a"), "1");
    EXPECT_EQ(m_platform->stringForKey("b"), "2");
    const auto logged = lines();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string &line) {
        return line.rfind("Unable to open file for writing at path ", 0) == 0;
    }));

    // The same keys now go to a store that can write. "c" exists nowhere and must not keep the
    // other two from moving.
    store->migrateFromNSUserDefaults({"a", "b", "c"});
    EXPECT_TRUE(m_platform->objectForKey("a").isNull());
    EXPECT_EQ(makeStore(storeDirectory())->stringForKey("b"), "2");
}

// A store that cannot be saved says where and why outside debug mode, and
// keeps its values, so that the next synchronize saves them all.
TEST_F(UserDefaultsTest, failedWritesNameTheirReasonAndLoseNothing)
{
    // Path and reason must appear in one and the same line; two separate messages that each hold
    // one of them do not count.
    const auto loggedTogether = [this](const std::string &path, const std::string &reason) {
        const auto logged = lines();
        return std::any_of(logged.begin(), logged.end(), [&](const std::string &line) {
            return line.find(path) != std::string::npos && line.find(reason) != std::string::npos;
        });
    };
    // A regular file where the directory belongs.
    const std::string blocker = m_root + "/blocker";
    ASSERT_FALSE(pf::files::writeFileAtomically(blocker, std::string_view("x")));
    auto blocked = makeStore(blocker + "/com.faultline");
    blocked->setString("v", "k");
    EXPECT_FALSE(blocked->synchronize());
    EXPECT_TRUE(loggedTogether(blocked->fileURL(), std::strerror(ENOTDIR)))
        << ::testing::PrintToString(lines());
    // With the obstacle gone, the same store object saves without the value being set again, which
    // shows that the failed attempt kept it in memory.
    ASSERT_FALSE(pf::files::removeItem(blocker));
    EXPECT_TRUE(blocked->synchronize());
    EXPECT_EQ(makeStore(blocker + "/com.faultline")->stringForKey("k"), "v");

    // A file too long to be read is never written over; the refusal says why.
    const std::string directory = storeDirectory();
    ASSERT_FALSE(pf::files::createDirectory(directory));
    const std::string file = directory + "/FLTUserDefaults.plist";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit is the smallest length that must be refused. ftruncate extends the
    // empty file without writing that much data.
    ASSERT_EQ(::ftruncate(fd, off_t(pf::settingsfile::kMaximumFileLength) + 1), 0);
    ::close(fd);
    auto unreadable = makeStore(directory);
    unreadable->setString("v", "k");
    EXPECT_FALSE(unreadable->synchronize());
    EXPECT_TRUE(loggedTogether(file, std::strerror(EFBIG))) << ::testing::PrintToString(lines());
}

// The store and the earlier install's identifier are read at every start:
// whatever stands where the file belongs must neither stall nor exhaust
// the program. What cannot be read is left as it is, neither moved aside
// nor written over; a link to a good file (a dotfiles setup) is read and
// written through, and stays a link.
TEST_F(UserDefaultsTest, onlyRegularFilesOfBoundedLengthAreReadAndWrittenThroughLinks)
{
    const std::string good = m_root + "/dotfiles/FLTUserDefaults.plist";
    const auto goodBytes = pf::plist::serialize(
        pf::Value(pf::Dictionary {{"com.faultline.iuuid", "uuid-1"}}), pf::plist::Format::Xml);
    ASSERT_FALSE(pf::files::createDirectory(m_root + "/dotfiles"));
    ASSERT_FALSE(pf::files::writeFileAtomically(good, *goodBytes));
    // Declared outside the lambda so that the pipe outlives make() and can be questioned after the
    // child has run. It is engaged only during the pipe case.
    std::optional<pf::testing::BoundedFifo> fifo;
    enum Kind { Pipe, Zero, Long, Linked };
    auto make = [&](Kind kind, const std::string &path) {
        switch (kind) {
        case Pipe:
            return fifo.emplace(path).made();
        case Zero:
            return ::symlink("/dev/zero", path.c_str()) == 0;
        case Long:
            // Creates an empty file first and then extends it to one byte past the limit, without
            // writing the content.
            return !pf::files::writeFileAtomically(path, std::string_view())
                && ::truncate(path.c_str(), off_t(pf::settingsfile::kMaximumFileLength) + 1) == 0;
        case Linked:
            return ::symlink(good.c_str(), path.c_str()) == 0;
        }
        return false;
    };
    // Distinct bits, because the child hands back a single int: 1 | 2 | 4 = 7 means that all three
    // held, and a missing bit tells which check failed.
    enum Outcome { kContentAsExpected = 1, kSaved = 2, kInstallIDAsExpected = 4 };
    const struct
    {
        const char *name;
        Kind kind;
    } cases[] = {{"named pipe", Pipe},
                 {"link to /dev/zero", Zero},
                 {"too long", Long},
                 {"link to a good file", Linked}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dataHome = m_root + "/data-" + std::to_string(int(c.kind));
        // getHistoricInstallID takes no path, so the environment variable is what leads it to this
        // case's directory. The setting is scoped to one pass of the loop.
        const pf::testing::ScopedEnvironment setDataHome("XDG_DATA_HOME", dataHome.c_str());
        const std::string directory = dataHome + "/com.faultline";
        const std::string path = directory + "/FLTUserDefaults.plist";
        ASSERT_FALSE(pf::files::createDirectory(directory));
        ASSERT_TRUE(make(c.kind, path));
        // Only the link to a good file can be read. For the other kinds the expected identifier is
        // nullopt, so the comparisons in the child succeed when nothing was found.
        const bool readable = c.kind == Linked;
        const std::optional<std::string> installID
            = readable ? std::optional<std::string>("uuid-1") : std::nullopt;
        // Taken with lstat before the child runs, so for the two link cases the inode and size
        // belong to the link and not to its target.
        struct stat before
        { };
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);

        // Reading a pipe or an endless device could block or use up memory, so the reads run in a
        // bounded child and a hang becomes a failed expectation instead of a stuck test run.
        const std::optional<int> outcome = pf::testing::runInBoundedChild([&] {
            int result = Faultline::getHistoricInstallID() == installID ? kInstallIDAsExpected : 0;
            auto store = makeStore(directory);
            if (store->stringForKey("com.faultline.iuuid") == installID)
                result |= kContentAsExpected;
            store->setString("fresh", "key");
            return result | (store->synchronize() ? kSaved : 0);
        });
        // Gives 1 | 4 | 2 = 7 for the good link and 1 | 4 = 5 for the rest, where synchronize must
        // report failure.
        const int expected = kContentAsExpected | kInstallIDAsExpected | (readable ? kSaved : 0);
        EXPECT_EQ(outcome, std::optional<int>(expected)) << "nullopt when it hung or aborted";
        EXPECT_FALSE(pf::files::exists(path + ".corrupt"));
        struct stat after
        { };
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        // An unchanged inode rules out a new file renamed over the path, which would have turned a
        // link into a regular file.
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced what it read";
        EXPECT_EQ(after.st_size, before.st_size);
        // Checked and reset within the pipe's own pass, so the later cases find the optional empty
        // and skip this block.
        if (fifo) {
            EXPECT_FALSE(fifo->released()) << "waited for the pipe's writer";
            fifo.reset();
        }
    }
    // Written by the child in the link case and read here through the target's own path: the old
    // identifier and the new key must both be present.
    const auto written = pf::plist::parse(*pf::files::readFile(good));
    EXPECT_EQ(written,
              pf::Value(pf::Dictionary {{"com.faultline.iuuid", "uuid-1"}, {"key", "fresh"}}));
}

TEST_F(UserDefaultsTest, directoryNamesTheEscapedIdentifier)
{
    EXPECT_EQ(FLTUserDefaults::generateDirectoryURLForBaseURL("/d", std::string("io.corvane_app")),
              "/d/io.corvane_app/com.faultline");
    // Without an identifier its path component is left out entirely, with no empty part or doubled
    // slash.
    EXPECT_EQ(FLTUserDefaults::generateDirectoryURLForBaseURL("/d", std::nullopt),
              "/d/com.faultline");
}

} // namespace
