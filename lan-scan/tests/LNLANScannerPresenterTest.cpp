/*
 * Drives the presenter from both sides: as the scanner would, by calling its delegate methods
 * directly, and as the screen would, by starting and stopping sweeps. The merge tests run no
 * sweep; they feed in devices and compare the published list with fixed texts or with a plain
 * model of the same rules. The sweep tests use fake operations that block on a gate, so a sweep
 * stays unfinished for as long as a test needs. Calls to the screen are recorded and compared in
 * order.
 */
#include "FakeOperations.h"
#include "RecordingScreen.h"

#include <LanScan/LNLANScannerPresenter.h>

#include <pf/testing/RunLoopTesting.h>

#include <gtest/gtest.h>

#include <pf/Strings.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

namespace {

// A null host name leaves the name unset, while "" sets an empty one; the merge must treat both as
// unnamed.
LNDevicePtr found(const char *address, const char *mac, const char *hostname = nullptr)
{
    auto device = std::make_shared<LNDevice>();
    device->setIpAddress(std::string(address));
    device->setMacAddress(std::string(mac));
    if (hostname)
        device->setHostname(std::string(hostname));
    return device;
}

// One text per device in list order: address, MAC address and name, with "-" for an unset name. A
// list not yet published reads as an empty one.
std::vector<std::string> listed(const LNLANScannerPresenter &presenter)
{
    std::vector<std::string> texts;
    for (const LNDevicePtr &device :
         presenter.connectedDevices().value_or(LNLANScannerPresenter::DeviceList {}))
        texts.push_back(device->ipAddress().value_or("") + " " + device->macAddressLabel() + " "
                        + device->hostname().value_or("-"));
    return texts;
}

// The presenter gets its blocking maker before any sweep can start, so no real ping is made.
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
        // Operations point at the maker without owning it and may be waiting at its gate. The gate
        // has to open first, or the wait below would last until their own time limit; the queue
        // then drains before the members are destroyed.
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
        // Order matters, since each report is merged into what the earlier ones left. In the
        // second case .5 and .7 are both unnamed when the named .9 arrives; it takes the place of
        // .7, the later one, and .5 stays.
        for (const LNDevicePtr &device : c.reports)
            fixture.presenter->lanScanDidFindNewDevice(device);
        EXPECT_EQ(listed(*fixture.presenter), c.expected);
    }
}

// The rules written plainly: the working list merged by a search of the
// whole list and the published list sorted afresh after every device.
class PlainMerge
{
public:
    void add(const LNDevicePtr &device)
    {
        // Only a device with a name may replace an entry. The loop does not stop at the first
        // match, so the last unnamed entry with the same MAC address wins.
        LNDevicePtr candidate;
        if (device->hostname() && !device->hostname()->empty()) {
            for (const LNDevicePtr &entry : m_working)
                if (entry->macAddress() == device->macAddress()
                    && (!entry->hostname() || entry->hostname()->empty()))
                    candidate = entry;
        }
        if (candidate) {
            *std::find_if(m_working.begin(), m_working.end(), [&](const LNDevicePtr &entry) {
                // Devices compare by address alone, so this finds the first entry with the
                // candidate's address.
                return *entry == *candidate;
            }) = device;
        } else if (std::none_of(m_working.begin(), m_working.end(),
                                [&](const LNDevicePtr &entry) { return *entry == *device; })) {
            // Reached only when nothing was replaced and the address is new; otherwise the older
            // entry stays and the report is dropped.
            m_working.push_back(device);
        }
    }
    LNLANScannerPresenter::DeviceList published() const
    {
        auto sorted = m_working;
        // A replacement can bring in an address that another entry already has. The stable sort
        // keeps such entries in working order, so the expected list is unambiguous.
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
            return pf::str::numericCompare(a->ipAddress().value_or(""), b->ipAddress().value_or(""))
                < 0;
        });
        return sorted;
    }

private:
    LNLANScannerPresenter::DeviceList m_working;
};

TEST(LNLANScannerPresenter, PublishesWhatAFullMergeAndSortWouldAtEveryStep)
{
    // Few addresses and MAC addresses, so that replacements under other
    // addresses, repeated addresses and shared MAC addresses abound.
    std::mt19937 random(20261215);
    const auto pick = [&](int count) {
        return int(random() % unsigned(count));
    };
    // The seed is fixed, so a failure comes back at the same stream and step. Each stream starts
    // with an empty presenter and an empty model.
    for (int stream = 0; stream < 300; ++stream) {
        SCOPED_TRACE("stream " + std::to_string(stream));
        Fixture fixture;
        PlainMerge plain;
        for (int step = 0; step < 40; ++step) {
            const std::string address
                = "10.0." + std::to_string(pick(2)) + "." + std::to_string(pick(12));
            const std::string mac = "AA:00:00:00:00:0" + std::to_string(pick(4));
            // 0 gives a name, 1 an empty name, 2 and 3 none, so about a quarter of the devices can
            // replace an entry.
            const int naming = pick(4);
            auto device = found(address.c_str(), mac.c_str(),
                                naming == 0       ? "host"
                                    : naming == 1 ? ""
                                                  : nullptr);
            // Both sides get the same object, and the lists compare pointers: an entry with the
            // right address from the wrong report still fails.
            fixture.presenter->lanScanDidFindNewDevice(device);
            plain.add(device);
            ASSERT_EQ(fixture.presenter->connectedDevices(), std::optional(plain.published()))
                << "step " << step;
        }
    }
}

// Sanitizers make every memory access dearer, and moving the published
// list's tail most of all.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto kTwentyThousandMergesTake = std::chrono::seconds(40);
#else
// About 35 times the 0.14 s measured, which leaves room for a busy machine, yet far below what a
// full sort per device would take.
constexpr auto kTwentyThousandMergesTake = std::chrono::seconds(5);
#endif

TEST(LNLANScannerPresenter, ThousandsOfDevicesMergeInLinearishTime)
{
    // A /16 behind a router that answers for every address. A sort of the
    // whole list per device took 37 s for 8,000 devices; 20,000 take 0.14 s.
    std::vector<LNDevicePtr> devices;
    for (int i = 0; i < 20000; ++i)
        devices.push_back(
            found(("10.0." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1)).c_str(),
                  "AA:00:00:00:00:01"));
    // In address order each device would go at the end of the list; shuffled, they land all over
    // it, which is the costly case.
    std::shuffle(devices.begin(), devices.end(), std::mt19937(7));
    Fixture fixture;
    const auto started = std::chrono::steady_clock::now();
    for (const LNDevicePtr &device : devices)
        fixture.presenter->lanScanDidFindNewDevice(device);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kTwentyThousandMergesTake);
    ASSERT_EQ(fixture.presenter->connectedDevices()->size(), devices.size());
    EXPECT_EQ(fixture.presenter->connectedDevices()->front()->ipAddress(), "10.0.0.1");
    EXPECT_EQ(fixture.presenter->connectedDevices()->back()->ipAddress(), "10.0.78.188");
}

TEST(LNLANScannerPresenter, FlagsProgressAndDelegateCalls)
{
    Fixture fixture;
    auto &presenter = *fixture.presenter;
    std::vector<std::string> changes;
    auto tokens = std::vector<pf::ObservationToken>();
    // The callbacks write to the list of changes, which is declared before the tokens and so
    // outlives them.
    for (const char *key : {"connectedDevices", "progressValue", "isScanRunning"})
        tokens.push_back(presenter.addObserver(
            key, pf::ObservingOptionNew, nullptr,
            [&changes, key](const pf::ObservedChange &) { changes.push_back(key); }));
    // No list at all before the first start, as opposed to the empty list a start publishes.
    EXPECT_FALSE(presenter.connectedDevices());
    presenter.stopNetworkScan();
    // Gives a call that was wrongly queued the time to show up.
    pf::runMainLoopFor(0.1);
    EXPECT_TRUE(fixture.screen->calls.empty()) << "a stop while idle sends nothing";

    // A host counts in half steps, one for each of its two operations, hence the fraction: 63.5 of
    // 254 is 0.25.
    presenter.lanScanProgressPinged(63.5f, 254);
    EXPECT_FLOAT_EQ(presenter.progressValue(), 63.5f / 254.0f);
    presenter.setLocalDevice(found("192.0.2.1", "AA:00:00:00:00:01"));
    // Changes the device the presenter already holds; without a mask the start would fail as for
    // an inactive interface.
    presenter.localDevice()->setSubnetMask("255.255.255.0");
    presenter.startNetworkScan();
    EXPECT_TRUE(presenter.isScanRunning());
    ASSERT_TRUE(presenter.connectedDevices());
    EXPECT_TRUE(presenter.connectedDevices()->empty()) << "an empty list at once";
    EXPECT_FLOAT_EQ(presenter.progressValue(), 63.5f / 254.0f) << "the old progress stays";

    presenter.lanScanDidFinishScanningWithStatus(LNLANScanStatusFinished);
    EXPECT_FALSE(presenter.isScanRunning());
    presenter.lanScanDidFinishScanningWithStatus(LNLANScanStatusCancelled);
    // An unknown status sends nothing to the screen, which is why the list below has three calls
    // for four reports.
    presenter.lanScanDidFinishScanningWithStatus(7);
    presenter.lanScanDidFailedToScan();
    EXPECT_EQ(fixture.screen->calls,
              (std::vector<std::string> {"finished", "cancelled", "failed"}));
    // Checks that each key was announced at least once, not how often or in which order.
    EXPECT_NE(std::find(changes.begin(), changes.end(), "connectedDevices"), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), "progressValue"), changes.end());
    EXPECT_NE(std::find(changes.begin(), changes.end(), "isScanRunning"), changes.end());
}

TEST(LNLANScannerPresenter, InactiveInterfaceFailsTheStart)
{
    Fixture fixture;
    // The missing subnet mask is what marks the interface as inactive.
    auto inactive = std::make_shared<LNDevice>();
    inactive->setIpAddress(std::string("192.0.2.1"));
    fixture.presenter->setLocalDevice(inactive);
    fixture.presenter->startNetworkScan();
    EXPECT_FALSE(fixture.presenter->isScanRunning());
    // The main loop has not run since the start, so the failure must reach the screen before the
    // start returns.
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
    // The mask leaves 14 hosts, .1 to .14. Once 14 operations hold their threads at the gate, the
    // first sweep is truly under way when it is stopped.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return fixture.maker->running >= 14; }, 10.0));
    presenter.stopNetworkScan();
    EXPECT_FALSE(presenter.isScanRunning());
    presenter.startNetworkScan();
    EXPECT_TRUE(presenter.isScanRunning());
    // Time for a late report of the stopped sweep to arrive; neither the running flag nor the
    // screen may show it.
    pf::runMainLoopFor(0.2);
    EXPECT_TRUE(presenter.isScanRunning());
    EXPECT_TRUE(fixture.screen->calls.empty());

    // Both sweeps wait at this one gate. The old operations end cancelled, without doing their
    // work, while the new ones run through, so a single "finished" is due.
    fixture.maker->openGate();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !fixture.screen->calls.empty(); }, 10.0));
    // The old sweep's end could still come after the new one's, so the loop runs on before the
    // calls are compared.
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(fixture.screen->calls, std::vector<std::string> {"finished"});
    EXPECT_FALSE(presenter.isScanRunning());
    EXPECT_FLOAT_EQ(presenter.progressValue(), 1.0f);
}
