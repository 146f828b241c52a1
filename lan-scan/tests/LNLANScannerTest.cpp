#include "FakeOperations.h"
#include "TestTiming.h"

#include <LanScan/LNLANScanner.h>

#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Mode = FakeOperationMaker::Mode;

// Everything a scanner told its delegate, in order.
class Recorder : public LNLANScannerDelegate
{
public:
    std::vector<std::string> found;
    std::vector<std::pair<float, std::int64_t>> progress;
    std::vector<std::int32_t> ends;
    int failures = 0;

    void lanScanDidFindNewDevice(const LNDevicePtr &device) override
    {
        found.push_back(device->ipAddress().value_or(""));
    }
    void lanScanDidFinishScanningWithStatus(std::int32_t status) override
    {
        ends.push_back(status);
    }
    void lanScanDidFailedToScan() override { ++failures; }
    void lanScanProgressPinged(float pinged, std::int64_t from) override
    {
        progress.emplace_back(pinged, from);
    }
};

LNDevicePtr device(const char *address, const char *mask)
{
    auto made = std::make_shared<LNDevice>();
    if (address)
        made->setIpAddress(std::string(address));
    if (mask)
        made->setSubnetMask(std::string(mask));
    return made;
}

struct Fixture
{
    explicit Fixture(Mode mode, std::set<std::string> present = {})
        : recorder(std::make_shared<Recorder>())
        , maker(std::make_shared<FakeOperationMaker>(mode, std::move(present)))
        , scanner(LNLANScanner::create(recorder))
    {
        scanner->setOperationMaker(maker);
    }
    ~Fixture()
    {
        maker->openGate();
        scanner->queue()->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10));
    }

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<FakeOperationMaker> maker;
    std::shared_ptr<LNLANScanner> scanner;
};

} // namespace

// Hosts that answer at once and hosts that fail at once: each sweep counts
// every host in half steps, reports every host's progress and ends once.
TEST(LNLANScanner, SweepOfTwentyFourBitSubnetEndsOnce)
{
    for (Mode mode : {Mode::Instant, Mode::Failing}) {
        SCOPED_TRACE(mode == Mode::Instant ? "instant" : "failing");
        Fixture fixture(mode, {"192.168.1.7", "192.168.1.200"});
        fixture.scanner->startWithLocalDevice(device("192.168.1.37", "255.255.255.0"));
        EXPECT_TRUE(fixture.scanner->isScanning());
        EXPECT_EQ(fixture.scanner->ipsToPing().size(), 254u);
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.recorder->ends.empty(); }, 10.0));
        pf::runMainLoopFor(0.1);
        EXPECT_EQ(fixture.maker->made, 508);
        EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusFinished});
        EXPECT_FLOAT_EQ(fixture.scanner->currentHost(), 254.0f);
        EXPECT_FALSE(fixture.scanner->isScanning());
        ASSERT_EQ(fixture.recorder->progress.size(), 254u);
        for (const auto &[pinged, from] : fixture.recorder->progress) {
            EXPECT_EQ(from, 254);
            EXPECT_LE(pinged, 254.0f);
        }
        EXPECT_FLOAT_EQ(fixture.recorder->progress.back().first, 254.0f);
        std::sort(fixture.recorder->found.begin(), fixture.recorder->found.end());
        if (mode == Mode::Instant)
            EXPECT_EQ(fixture.recorder->found,
                      (std::vector<std::string> {"192.168.1.200", "192.168.1.7"}));
        else
            EXPECT_TRUE(fixture.recorder->found.empty());
        EXPECT_EQ(fixture.recorder->failures, 0);
    }
}

TEST(LNLANScanner, StopReturnsAtOnceThenReportsCancelledOnce)
{
    Fixture fixture(Mode::Blocking, {"192.0.2.2"});
    fixture.scanner->startWithLocalDevice(device("192.0.2.1", "255.255.255.0"));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.maker->running >= 50; }, 10.0));
    const auto before = Clock::now();
    fixture.scanner->stop();
    EXPECT_LT(Clock::now() - before, kReturnsAtOnce);
    EXPECT_FALSE(fixture.scanner->isScanning());
    pf::runMainLoopFor(0.2);
    EXPECT_TRUE(fixture.recorder->ends.empty()) << "not before its operations have ended";

    fixture.maker->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.recorder->ends.empty(); }, 10.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusCancelled});
    EXPECT_TRUE(fixture.recorder->found.empty());

    // Stopping what has ended reports nothing.
    fixture.scanner->stop();
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.recorder->ends.size(), 1u);
}

// The link goes away after the user stopped the sweep, while its last
// operations end: the sweep ends as the user asked, cancelled, without a
// failure to tell.
TEST(LNLANScanner, ALinkLostAfterAStopLeavesTheSweepCancelled)
{
    Fixture fixture(Mode::Blocking, {"192.0.2.2"});
    fixture.scanner->startWithLocalDevice(device("192.0.2.1", "255.255.255.0"));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.maker->running >= 50; }, 10.0));
    fixture.scanner->stop();
    fixture.maker->linkGone = true;
    // Past the time of the next link check.
    std::this_thread::sleep_for(LNLANScanner::kLinkCheckInterval + std::chrono::milliseconds(200));
    fixture.maker->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] { return !fixture.recorder->ends.empty() || fixture.recorder->failures > 0; }, 10.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusCancelled});
    EXPECT_EQ(fixture.recorder->failures, 0);
    EXPECT_FALSE(fixture.scanner->lastError());
}

// A start while a sweep runs: the old sweep's devices, progress and end
// never reach the delegate, even when they arrive after the new start.
TEST(LNLANScanner, NewStartLetsNoReportOfTheOldSweepThrough)
{
    auto recorder = std::make_shared<Recorder>();
    auto scanner = LNLANScanner::create(recorder);
    auto blocking
        = std::make_shared<FakeOperationMaker>(Mode::Blocking, std::set<std::string> {"192.0.2.2"});
    scanner->setOperationMaker(blocking);
    scanner->startWithLocalDevice(device("192.0.2.1", "255.255.255.240"));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return blocking->running >= 14; }, 10.0));

    auto instant = std::make_shared<FakeOperationMaker>(Mode::Instant,
                                                        std::set<std::string> {"198.51.100.3"});
    scanner->setOperationMaker(instant);
    const auto before = Clock::now();
    scanner->startWithLocalDevice(device("198.51.100.1", "255.255.255.248"));
    EXPECT_LT(Clock::now() - before, kReturnsAtOnce) << "a start never waits";
    blocking->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !recorder->ends.empty(); }, 10.0));
    ASSERT_TRUE(scanner->queue()->waitUntilAllOperationsAreFinishedFor(std::chrono::seconds(10)));
    pf::runMainLoopFor(0.2);

    EXPECT_EQ(recorder->ends, std::vector<std::int32_t> {LNLANScanStatusFinished});
    EXPECT_EQ(recorder->found, std::vector<std::string> {"198.51.100.3"});
    ASSERT_EQ(recorder->progress.size(), 6u);
    for (const auto &[pinged, from] : recorder->progress)
        EXPECT_EQ(from, 6);
    EXPECT_FLOAT_EQ(scanner->currentHost(), 6.0f);
}

TEST(LNLANScanner, ASweepThisUserMayNotPingFailsWithTheReason)
{
    Fixture fixture(Mode::Refused, {"192.0.2.7"});
    fixture.scanner->startWithLocalDevice(device("192.0.2.1", "255.255.255.0"));
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.recorder->failures > 0; }, 10.0));
    pf::runMainLoopFor(0.1);
    EXPECT_EQ(fixture.recorder->failures, 1);
    EXPECT_TRUE(fixture.recorder->ends.empty()) << "not reported as finished";
    EXPECT_TRUE(fixture.recorder->found.empty());
    EXPECT_FALSE(fixture.scanner->isScanning());
    const pf::OptError error = fixture.scanner->lastError();
    ASSERT_TRUE(error);
    EXPECT_TRUE(pf::IcmpSocket::isPermissionError(*error));
    // Given up at the first refusal: far from every host was tried.
    EXPECT_LT(fixture.maker->worked, 254);

    // A send the firewall refuses is no reason to give up the sweep.
    EXPECT_FALSE(pf::IcmpSocket::isPermissionError(pf::Error::posix(EPERM)));
}

TEST(LNLANScanner, InvalidInputFailsAtOnce)
{
    const struct
    {
        const char *name;
        LNDevicePtr device;
    } cases[] = {
        {"no device", nullptr},
        {"inactive interface", device("192.0.2.1", nullptr)},
        {"no address", device(nullptr, "255.255.255.0")},
        {"bad address", device("192.0.2.256", "255.255.255.0")},
        {"bad mask", device("192.0.2.1", "255.255.255")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(Mode::Instant);
        fixture.scanner->startWithLocalDevice(c.device);
        EXPECT_EQ(fixture.recorder->failures, 1) << "before the start returns";
        EXPECT_FALSE(fixture.scanner->isScanning());
        EXPECT_EQ(fixture.maker->made, 0);
        pf::runMainLoopFor(0.05);
        EXPECT_TRUE(fixture.recorder->ends.empty());
    }
}

// A /16 is made as it goes: the start and the stop return at once, and the
// queue never holds more than the running operations and a small batch.
TEST(LNLANScanner, WideSweepQueuesAsItGoes)
{
    Fixture fixture(Mode::Blocking);
    const ThreadHold starting;
    fixture.scanner->startWithLocalDevice(device("198.18.7.9", "255.255.0.0"));
    EXPECT_LT(starting.cpu(), kStartsAtOnce);
    EXPECT_LT(starting.wall(), kReturnsAtOnce);
    EXPECT_EQ(fixture.scanner->hostCount(), 65534);
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.maker->running >= 50; }, 10.0));
    pf::runMainLoopFor(0.1);
    const std::size_t bound
        = LNLANScanner::kMaxConcurrentOperations + LNLANScanner::kOperationsWaiting;
    EXPECT_LE(fixture.scanner->queue()->operationCount(), bound);
    EXPECT_LE(std::size_t(fixture.maker->made), bound) << "none has ended, none more is made";
    EXPECT_GE(std::size_t(fixture.maker->made),
              std::size_t(LNLANScanner::kMaxConcurrentOperations));

    const ThreadHold stopping;
    fixture.scanner->stop();
    EXPECT_LT(stopping.cpu(), kStartsAtOnce);
    EXPECT_LT(stopping.wall(), kReturnsAtOnce);
    const int made = fixture.maker->made;
    fixture.maker->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.recorder->ends.empty(); }, 10.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusCancelled});
    EXPECT_EQ(fixture.maker->made, made) << "nothing is made after the stop";
    EXPECT_EQ(fixture.scanner->queue()->operationCount(), 0u);
}

// A stop in the same main-loop turn as the start, at moments when the
// worker may still be starting the queue's threads for the first batch: the
// stop waits for none of it, one Cancelled end follows, and no operation
// is made or does its work after the stop.
//
// The stop's only wait is for a worker that holds the sweep's lock while it
// makes the first batch (at most 66 operations, about 0.1 ms of work), so
// that nothing is made after the stop. On a loaded machine the scheduler
// stretches that wait and the stop itself: 6 copies of this test at once
// on a machine with a load of 25 took a median 14 us, 13.6 ms at the 99th
// percentile and 115 ms at most. The bound is the one of calls that return
// at once, which still tells the stop from one that waits for the
// operations (10 s here).
TEST(LNLANScanner, StopRightAfterStartWaitsForNothingAndLetsNothingThrough)
{
    for (const auto delay : {std::chrono::microseconds(0), std::chrono::microseconds(300),
                             std::chrono::microseconds(1000), std::chrono::microseconds(3000)}) {
        SCOPED_TRACE(testing::Message() << "stop " << delay.count() << " us after the start");
        Fixture fixture(Mode::Blocking, {"198.18.0.2"});
        fixture.scanner->startWithLocalDevice(device("198.18.0.1", "255.255.0.0"));
        std::this_thread::sleep_for(delay);
        const auto stopping = Clock::now();
        fixture.scanner->stop();
        EXPECT_LT(Clock::now() - stopping, kReturnsAtOnce);
        EXPECT_FALSE(fixture.scanner->isScanning());
        const int made = fixture.maker->made;

        fixture.maker->openGate();
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.recorder->ends.empty(); }, 10.0));
        EXPECT_TRUE(fixture.scanner->queue()->waitUntilAllOperationsAreFinishedFor(
            std::chrono::seconds(10)));
        pf::runMainLoopFor(0.1);
        EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusCancelled});
        EXPECT_EQ(fixture.maker->made, made) << "nothing is made after the stop";
        EXPECT_EQ(fixture.maker->worked, 0) << "every operation was cancelled before its work";
        EXPECT_TRUE(fixture.recorder->found.empty());
        EXPECT_TRUE(fixture.recorder->progress.empty());
    }
}

// Every host of a wide sweep is counted once, and the sweep ends once.
TEST(LNLANScanner, WideSweepCountsEveryHostAndEndsOnce)
{
    Fixture fixture(Mode::Instant, {"198.18.0.1", "198.18.255.254"});
    fixture.scanner->startWithLocalDevice(device("198.18.0.77", "255.255.0.0"));
    int mostUnfinished = 0;
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] {
            mostUnfinished = std::max(mostUnfinished, fixture.maker->unfinished());
            return !fixture.recorder->ends.empty();
        },
        120.0));
    pf::runMainLoopFor(0.1);
    EXPECT_LE(mostUnfinished,
              LNLANScanner::kMaxConcurrentOperations + LNLANScanner::kOperationsWaiting);
    EXPECT_EQ(fixture.recorder->ends, std::vector<std::int32_t> {LNLANScanStatusFinished});
    EXPECT_EQ(fixture.maker->made, 2 * 65534);
    EXPECT_FLOAT_EQ(fixture.scanner->currentHost(), 65534.0f);
    ASSERT_EQ(fixture.recorder->progress.size(), 65534u);
    for (const auto &[pinged, from] : fixture.recorder->progress)
        ASSERT_EQ(from, 65534);
    EXPECT_FLOAT_EQ(fixture.recorder->progress.back().first, 65534.0f);
    std::sort(fixture.recorder->found.begin(), fixture.recorder->found.end());
    EXPECT_EQ(fixture.recorder->found, (std::vector<std::string> {"198.18.0.1", "198.18.255.254"}));
}
