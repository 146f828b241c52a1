// The file lock the kits share between instances of the program: what one
// instance sees of another's lock, and when a lock is let go.

#include "Trellis/TRLFileLock.h"

#include "pf/Files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Mode = TRLFileLock::Mode;
using Outcome = TRLFileLock::Outcome;
using Wait = TRLFileLock::Wait;

class FileLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/file-lock-XXXXXX";
        m_root = ::mkdtemp(pattern);
        m_file = m_root + "/file";
        std::ofstream(m_file) << "bytes";
    }
    void TearDown() override { pf::files::removeItem(m_root); }
    int openFile() const { return ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC); }

    std::string m_root;
    std::string m_file;
};

// Each open of the file stands for another instance.
TEST_F(FileLock, sharedLocksGoTogetherAnExclusiveOneStandsAlone)
{
    struct Row
    {
        Mode held;
        Mode wanted;
        Outcome outcome;
    };
    const Row rows[] = {
        {Mode::Shared, Mode::Shared, Outcome::Taken},
        {Mode::Shared, Mode::Exclusive, Outcome::Busy},
        {Mode::Exclusive, Mode::Shared, Outcome::Busy},
        {Mode::Exclusive, Mode::Exclusive, Outcome::Busy},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << int(row.held) << " " << int(row.wanted));
        const TRLFileLock held(openFile(), row.held, Wait::No);
        ASSERT_TRUE(held.isLocked());
        const TRLFileLock wanted(openFile(), row.wanted, Wait::No);
        EXPECT_EQ(wanted.outcome(), row.outcome);
        EXPECT_TRUE(wanted) << "the descriptor is held either way";
    }
    EXPECT_EQ(TRLFileLock(-1, Mode::Exclusive, Wait::No).outcome(), Outcome::Missing);
}

TEST_F(FileLock, aLockGoesWithItsLastOwnerAndAWaiterGetsItThen)
{
    TRLFileLock held(openFile(), Mode::Exclusive, Wait::No);
    ASSERT_TRUE(held.isLocked());
    // A move hands the lock on; the emptied lock lets go of nothing.
    TRLFileLock moved = std::move(held);
    held = TRLFileLock();
    EXPECT_EQ(TRLFileLock::tryLock(m_file), nullptr);
    moved = TRLFileLock();
    ASSERT_NE(TRLFileLock::tryLock(m_file), nullptr);

    // Handed to a lock of its own, a descriptor is closed with it.
    const int fd = openFile();
    {
        const auto adopted = TRLFileLock::adopt(fd);
        ASSERT_NE(adopted, nullptr);
    }
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);

    held = TRLFileLock(openFile(), Mode::Shared, Wait::No);
    auto waiter = std::async(std::launch::async, [this] {
        return TRLFileLock(openFile(), Mode::Exclusive, Wait::Yes).outcome();
    });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    held = TRLFileLock();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), Outcome::Taken);
}

// Only a regular file under the very name is locked by path: a link is not
// followed, a pipe not waited on.
TEST_F(FileLock, byPathOnlyARegularFileOfThatNameIsLocked)
{
    ASSERT_EQ(::symlink(m_file.c_str(), (m_root + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((m_root + "/pipe").c_str(), 0600), 0);
    struct Row
    {
        std::string name;
        Outcome outcome;
    };
    const Row rows[] = {
        {"file", Outcome::Taken},
        {"link", Outcome::Missing},
        {"pipe", Outcome::Missing},
        {"nothing", Outcome::Missing},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outcome outcome = Outcome::Refused;
        const auto lock = TRLFileLock::tryLock(m_root + "/" + row.name, &outcome);
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(lock != nullptr, row.outcome == Outcome::Taken);
    }
    const auto held = TRLFileLock::tryLock(m_file);
    ASSERT_NE(held, nullptr);
    Outcome outcome = Outcome::Taken;
    EXPECT_EQ(TRLFileLock::tryLock(m_file, &outcome), nullptr);
    EXPECT_EQ(outcome, Outcome::Busy);
    // A lock on a file whose name went, or now names another file, holds
    // that name no more.
    EXPECT_TRUE(held->isNamedBy(m_file));
    ASSERT_EQ(::rename(m_file.c_str(), (m_root + "/moved").c_str()), 0);
    std::ofstream(m_file) << "new";
    EXPECT_FALSE(held->isNamedBy(m_file));
    EXPECT_FALSE(held->isRemoved());
    ASSERT_EQ(::unlink((m_root + "/moved").c_str()), 0);
    EXPECT_TRUE(held->isRemoved());
}

} // namespace
