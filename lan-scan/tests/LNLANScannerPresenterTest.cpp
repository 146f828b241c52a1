#include "FakeOperations.h"
#include "RecordingScreen.h"

#include <LanScan/LNLANScannerPresenter.h>

#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

namespace {

LNDevicePtr found(const char *address, const char *mac, const char *hostname = nullptr)
{
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(std::string(address));
    device->setMacAddress(std::string(mac));
    if (hostname)
        device->setHostname(std::string(hostname));
    return device;
}

std::vector<std::string> listed(const LNLANScannerPresenter &presenter)
{
    std::vector<std::string> texts;
    for (const LNDevicePtr &device :
         presenter.connectedDevices().value_or(LNLANScannerPresenter::DeviceList {}))
        texts.push_back(device->ipAddress().value_or("") + " " + device->macAddressLabel() + " "
                        + device->hostname().value_or("-"));
    return texts;
}

struct Fixture
{
    Fixture()
        : screen(std::make_shared<RecordingScreen>())
        , presenter(LNLANScannerPresenter::create(screen))
        , maker(std::make_shared<FakeOperationMaker>(FakeOperationMaker::Mode::Blocking))
    {
        presenter->lanScanner()->setOperationMaker(maker);
    }
    ~Fixture()
    {
        maker->openGate();
        presenter->lanScanner()->queue()->waitUntilAllOperationsAreFinishedFor(
            std::chrono::seconds(10));
    }
    std::shared_ptr<RecordingScreen> screen;
    std::shared_ptr<LNLANScannerPresenter> presenter;
    std::shared_ptr<FakeOperationMaker> maker;
};

} // namespace

TEST(LNLANScannerPresenter, DevicesMergeByMacAndSortByAddress)
{
    const struct
    {
        const char *name;
        std::vector<LNDevicePtr> reports;
        std::vector<std::string> expected;
    } cases[] = {
        {"a named device replaces the unnamed entry of its MAC, under another address",
         {found("192.168.1.5", "AA:00:00:00:00:01"),
          found("192.168.1.6", "AA:00:00:00:00:01", "printer")},
         {"192.168.1.6 AA:00:00:00:00:01 printer"}},
        {"the last unnamed entry of the MAC is the one replaced",
         {found("192.168.1.5", "AA:00:00:00:00:01"), found("192.168.1.7", "AA:00:00:00:00:01"),
          found("192.168.1.9", "AA:00:00:00:00:01", "nas")},
         {"192.168.1.5 AA:00:00:00:00:01 -", "192.168.1.9 AA:00:00:00:00:01 nas"}},
        {"an address already listed keeps its older entry",
         {found("192.168.1.5", "AA:00:00:00:00:01", "first"),
          found("192.168.1.5", "AA:00:00:00:00:02", "second")},
         {"192.168.1.5 AA:00:00:00:00:01 first"}},
        {"an unnamed device with a listed MAC is added beside it",
         {found("192.168.1.5", "AA:00:00:00:00:01", "named"),
          found("192.168.1.6", "AA:00:00:00:00:01")},
         {"192.168.1.5 AA:00:00:00:00:01 named", "192.168.1.6 AA:00:00:00:00:01 -"}},
        {"numeric order of addresses",
         {found("192.168.1.10", "AA:00:00:00:00:10"), found("192.168.1.9", "AA:00:00:00:00:09"),
          found("192.168.1.2", "AA:00:00:00:00:02")},
         {"192.168.1.2 AA:00:00:00:00:02 -", "192.168.1.9 AA:00:00:00:00:09 -",
          "192.168.1.10 AA:00:00:00:00:10 -"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        for (const LNDevicePtr &device : c.reports)
            fixture.presenter->lanScanDidFindNewDevice(device);
        EXPECT_EQ(listed(*fixture.presenter), c.expected);
    }
}

TEST(LNLANScannerPresenter, FlagsProgressAndDelegateCalls)
{
    Fixture fixture;
    auto &presenter = *fixture.presenter;
    std::vector<std::string> changes;
    auto tokens = std::vector<pf::ObservationToken>();
    for (const char *key : {"connectedDevices", "progressValue", "isScanRunning"})
        tokens.push_back(presenter.addObserver(
            key, pf::ObservingOptionNew, nullptr,
            [&changes, key](const pf::ObservedChange &) { changes.push_back(key); }));
    EXPECT_FALSE(presenter.connectedDevices());
    presenter.stopNetworkScan();
    pf::runMainLoopFor(0.1);
    EXPECT_TRUE(fixture.screen->calls.empty()) << "a stop while idle sends nothing";

    presenter.lanScanProgressPinged(63.5f, 254);
    EXPECT_FLOAT_EQ(presenter.progressValue(), 63.5f / 254.0f);
    presenter.setLocalDevice(found("192.0.2.1", "AA:00:00:00:00:01"));
    presenter.localDevice()->setSubnetMask("255.255.255.0");
    presenter.startNetworkScan();
    EXPECT_TRUE(presenter.isScanRunning());
    ASSERT_TRUE(presenter.connectedDevices());
    EXPECT_TRUE(presenter.connectedDevices()->empty()) << "an empty list at once";
    EXPECT_FLOAT_EQ(presenter.progressValue(), 63.5f / 254.0f) << "the old progress stays";

    presenter.lanScanDidFinishScanningWithStatus(LNLANScanStatusFinished);
    EXPECT_FALSE(presenter.isScanRunning());
    presenter.lanScanDidFinishScanningWithStatus(LNLANScanStatusCancelled);
    presenter.lanScanDidFinishScanningWithStatus(7);
    presenter.lanScanDidFailedToScan();
    EXPECT_EQ(fixture.screen->calls,
              (std::vector<std::string> {"finished", "cancelled", "failed"}));
    EXPECT_NE(std::find(changes.begin(), changes.end(), "connectedDevices"), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), "progressValue"), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), "isScanRunning"), changes.end());
}

TEST(LNLANScannerPresenter, InactiveInterfaceFailsTheStart)
{
    Fixture fixture;
    auto inactive = std::make_shared<LNDevice>();
    inactive->setIpAddress(std::string("192.0.2.1"));
    fixture.presenter->setLocalDevice(inactive);
    fixture.presenter->startNetworkScan();
    EXPECT_FALSE(fixture.presenter->isScanRunning());
    EXPECT_EQ(fixture.screen->calls, std::vector<std::string> {"failed"});
    EXPECT_TRUE(fixture.presenter->connectedDevices()->empty());
}

// Stop, then start again before the stopped sweep's operations have ended:
// its cancellation must not end the new sweep on screen.
TEST(LNLANScannerPresenter, ReplacedSweepNeverEndsTheNewOne)
{
    Fixture fixture;
    auto &presenter = *fixture.presenter;
    auto local = std::make_shared<LNDevice>();
    local->setIpAddress(std::string("192.0.2.1"));
    local->setSubnetMask(std::string("255.255.255.240"));
    presenter.setLocalDevice(local);
    presenter.startNetworkScan();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.maker->running >= 14; }, 10.0));
    presenter.stopNetworkScan();
    EXPECT_FALSE(presenter.isScanRunning());
    presenter.startNetworkScan();
    EXPECT_TRUE(presenter.isScanRunning());
    pf::runMainLoopFor(0.2);
    EXPECT_TRUE(presenter.isScanRunning());
    EXPECT_TRUE(fixture.screen->calls.empty());

    fixture.maker->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.screen->calls.empty(); }, 10.0));
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.screen->calls, std::vector<std::string> {"finished"});
    EXPECT_FALSE(presenter.isScanRunning());
    EXPECT_FLOAT_EQ(presenter.progressValue(), 1.0f);
}
