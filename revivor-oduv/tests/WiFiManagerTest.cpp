/*
 * Runs KRWiFiManager against a fake WiFi provider: a test puts an interface state into the fake,
 * builds a manager and compares the texts its getters return. The provider is shared by the whole
 * program, so the fixture empties it of interfaces before a test body starts. The later tests
 * check which values follow the fake at once and which wait for refresh(), and then the change
 * notification, posted directly or in answer to events that arrive through the main run loop.
 */
#include <Kestrane/KRWiFiManager.h>

#include <pf/ChildProcess.h>
#include <pf/FakeWiFiProvider.h>
#include <pf/NotificationCenter.h>
#include <pf/WiFiInterface.h>
#include <pf/testing/CommaLocale.h>
#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <vector>

using namespace pf;

namespace {

// Every manager in this program reads the fake; it is installed before the
// first manager (the shared one included) exists.
std::shared_ptr<FakeWiFiProvider> fake()
{
    // A function-local static is initialised once, on the first call, even when threads race for
    // it. Later calls return the same provider without installing it again.
    static const auto provider = [] {
        auto p = FakeWiFiProvider::create();
        WiFiProvider::setShared(p);
        return p;
    }();
    return provider;
}

// The baseline that tests alter field by field. The hardware addresses are in lower case so that
// the upper-case display texts prove a conversion.
WiFiInterfaceState associated()
{
    WiFiInterfaceState s;
    s.name = "wlp3s0";
    s.powerOn = true;
    s.serviceActive = true;
    s.ssid = "Harbour";
    s.bssid = "a4:91:b1:00:fe:0c";
    s.hardwareAddress = "f0:de:f1:12:34:ab";
    s.interfaceMode = WiFiInterfaceMode::Station;
    s.phyMode = WiFiPhyMode::AC;
    s.security = WiFiSecurity::WPA2Personal;
    s.channelNumber = 36;
    s.channelBand = WiFiChannelBand::Band5GHz;
    s.channelWidth = WiFiChannelWidth::Width80MHz;
    s.rssi = -61;
    s.noise = -92;
    s.transmitRate = 866.7;
    s.transmitPower = 100;
    return s;
}

using pf::testing::CommaLocale;

class WiFiManagerTest : public ::testing::Test
{
protected:
    // The first call of fake() happens here, so a test body can build a manager without touching
    // the fake itself, as MachineWithoutWiFi does.
    void SetUp() override
    {
        for (const std::string &name : fake()->interfaceNames())
            fake()->removeInterface(name);
    }

    // The state has to be in the fake before the manager is built, because a manager picks its
    // interface then and looks again on refresh(). A change that leaves the name alone keeps the
    // interface wlp3s0.
    KRWiFiManager managerWith(const std::function<void(WiFiInterfaceState &)> &change)
    {
        WiFiInterfaceState state = associated();
        change(state);
        fake()->setInterface(state);
        return KRWiFiManager();
    }
};

} // namespace

TEST_F(WiFiManagerTest, MachineWithoutWiFi)
{
    // With no interface, the name, network and addresses have no value, while the display texts
    // fall back to placeholders. The channel keeps its full pattern, with 0 for the number and a
    // question mark for band and width.
    const KRWiFiManager manager;
    EXPECT_FALSE(manager.available());
    EXPECT_FALSE(manager.powerOn());
    EXPECT_FALSE(manager.serviceActive());
    EXPECT_EQ(manager.bsdName(), std::nullopt);
    EXPECT_EQ(manager.ssid(), std::nullopt);
    EXPECT_EQ(manager.bssid(), std::nullopt);
    EXPECT_EQ(manager.hardwareAddress(), std::nullopt);
    EXPECT_EQ(manager.activePHYMode(), "---");
    EXPECT_EQ(manager.security(), "None");
    EXPECT_EQ(manager.wlanChannel(), "0 (?, ?)");
    EXPECT_EQ(manager.rssiValue(), "---");
    EXPECT_EQ(manager.noiseMeasurement(), "---");
    EXPECT_EQ(manager.transmitRate(), "---");
    EXPECT_EQ(manager.interfaceMode(), "None");
    EXPECT_EQ(manager.transmitPower(), "---");
}

TEST_F(WiFiManagerTest, AssociatedInterfaceReadsAsDisplayTexts)
{
    const KRWiFiManager manager = managerWith([](WiFiInterfaceState &) {});
    EXPECT_TRUE(manager.available());
    EXPECT_TRUE(manager.powerOn());
    EXPECT_TRUE(manager.serviceActive());
    EXPECT_EQ(manager.bsdName(), "wlp3s0");
    EXPECT_EQ(manager.ssid(), "Harbour");
    EXPECT_EQ(manager.bssid(), "A4:91:B1:00:FE:0C");
    EXPECT_EQ(manager.hardwareAddress(), "F0:DE:F1:12:34:AB");
    EXPECT_EQ(manager.activePHYMode(), "802.11ac");
    EXPECT_EQ(manager.security(), "WPA 2 Personal");
    EXPECT_EQ(manager.wlanChannel(), "36 (5GHz, 80MHz)");
    EXPECT_EQ(manager.rssiValue(), "-61 dBm");
    EXPECT_EQ(manager.noiseMeasurement(), "-92 dBm");
    EXPECT_EQ(manager.transmitRate(), "866.7 Mbps");
    EXPECT_EQ(manager.interfaceMode(), "Station");
    EXPECT_EQ(manager.transmitPower(), "100 mW");
}

TEST_F(WiFiManagerTest, ValueTables)
{
    // One row alters the baseline, reads one getter and names the text expected from it.
    struct Case
    {
        std::function<void(WiFiInterfaceState &)> change;
        std::function<std::string(const KRWiFiManager &)> read;
        std::string expected;
    };
    const auto channel = [](const KRWiFiManager &m) {
        return m.wlanChannel();
    };
    const auto security = [](const KRWiFiManager &m) {
        return m.security();
    };
    const auto phy = [](const KRWiFiManager &m) {
        return m.activePHYMode();
    };
    const auto mode = [](const KRWiFiManager &m) {
        return m.interfaceMode();
    };
    const auto rate = [](const KRWiFiManager &m) {
        return m.transmitRate();
    };
    // The returned closure runs later, in the loop over the cases, when the parameter is gone. It
    // therefore captures the value by copy; a reference would dangle. The two helpers below do the
    // same.
    const auto securityIs = [](WiFiSecurity v) {
        return [v](WiFiInterfaceState &s) {
            s.security = v;
        };
    };
    const auto phyIs = [](WiFiPhyMode v) {
        return [v](WiFiInterfaceState &s) {
            s.phyMode = v;
        };
    };
    const auto modeIs = [](WiFiInterfaceMode v) {
        return [v](WiFiInterfaceState &s) {
            s.interfaceMode = v;
        };
    };
    // Values without a text of their own fall back by getter: 6 GHz shows a question mark, WPA3
    // Personal shows Unknown, and AX shows three dashes. The rate's placeholder depends on the
    // value before rounding: 0.04 prints as 0.0 Mbps, while exactly 0 gives the dashes.
    const Case cases[] = {
        {[](WiFiInterfaceState &s) {
             s.channelNumber = 6;
             s.channelBand = WiFiChannelBand::Band2GHz;
             s.channelWidth = WiFiChannelWidth::Width20MHz;
         },
         channel, "6 (2.4GHz, 20MHz)"},
        {[](WiFiInterfaceState &s) { s.channelBand = WiFiChannelBand::Unknown; }, channel,
         "36 (?, 80MHz)"},
        {[](WiFiInterfaceState &s) {
             // The number and width still print when the band has no text.
             s.channelNumber = 37;
             s.channelBand = WiFiChannelBand::Band6GHz;
             s.channelWidth = WiFiChannelWidth::Width160MHz;
         },
         channel, "37 (?, 160MHz)"},
        {[](WiFiInterfaceState &s) { s.channelWidth = WiFiChannelWidth::Width40MHz; }, channel,
         "36 (5GHz, 40MHz)"},
        {[](WiFiInterfaceState &s) { s.channelWidth = WiFiChannelWidth::Unknown; }, channel,
         "36 (5GHz, ?)"},
        {securityIs(WiFiSecurity::None), security, "None"},
        {securityIs(WiFiSecurity::WEP), security, "WEP"},
        {securityIs(WiFiSecurity::WPAPersonal), security, "WPA Personal"},
        {securityIs(WiFiSecurity::WPAPersonalMixed), security, "WPA Personal Mixed"},
        {securityIs(WiFiSecurity::Personal), security, "Personal"},
        {securityIs(WiFiSecurity::DynamicWEP), security, "Dynamic WEP"},
        {securityIs(WiFiSecurity::WPAEnterprise), security, "WPA Enterprise"},
        {securityIs(WiFiSecurity::WPAEnterpriseMixed), security, "WPA Enterprise Mixed"},
        {securityIs(WiFiSecurity::WPA2Enterprise), security, "WPA 2 Enterprise"},
        {securityIs(WiFiSecurity::Enterprise), security, "Enterprise"},
        {securityIs(WiFiSecurity::WPA3Personal), security, "Unknown"}, // value 11
        {securityIs(WiFiSecurity::Unknown), security, "Unknown"},
        {phyIs(WiFiPhyMode::None), phy, "---"},
        {phyIs(WiFiPhyMode::A), phy, "802.11a"},
        {phyIs(WiFiPhyMode::B), phy, "802.11b"},
        {phyIs(WiFiPhyMode::G), phy, "802.11g"},
        {phyIs(WiFiPhyMode::N), phy, "802.11n"},
        {phyIs(WiFiPhyMode::AX), phy, "---"},
        {modeIs(WiFiInterfaceMode::None), mode, "None"},
        {modeIs(WiFiInterfaceMode::IBSS), mode, "IBSS"},
        {modeIs(WiFiInterfaceMode::HostAP), mode, "Host AP"},
        {modeIs(WiFiInterfaceMode::Other), mode, "Unknown"},
        {[](WiFiInterfaceState &s) { s.transmitRate = 0.04; }, rate, "0.0 Mbps"},
        {[](WiFiInterfaceState &s) { s.transmitRate = 0.0; }, rate, "---"},
        {[](WiFiInterfaceState &s) { s.transmitRate = 54.0; }, rate, "54.0 Mbps"},
        // A tie rounds to even, exactly as "%.1f" does.
        {[](WiFiInterfaceState &s) { s.transmitRate = 2.25; }, rate, "2.2 Mbps"},
        {[](WiFiInterfaceState &s) { s.transmitRate = 2401.96; }, rate, "2402.0 Mbps"},
        {[](WiFiInterfaceState &s) { s.rssi = 0; },
         [](const KRWiFiManager &m) { return m.rssiValue(); }, "---"},
        {[](WiFiInterfaceState &s) { s.transmitPower = 0; },
         [](const KRWiFiManager &m) { return m.transmitPower(); }, "---"},
    };
    // All the states carry the same interface name, so a row replaces the state of the row before
    // it instead of adding a second interface.
    for (const Case &c : cases) {
        const KRWiFiManager manager = managerWith(c.change);
        EXPECT_EQ(c.read(manager), c.expected);
    }
}

TEST_F(WiFiManagerTest, TransmitRateKeepsItsDecimalPointUnderTheUsersLocale)
{
    const CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    const KRWiFiManager manager = managerWith([](WiFiInterfaceState &) {});
    // uselocale() switches the calling thread alone, so both conversions have to run on this
    // thread before the old locale returns.
    const locale_t previous = uselocale(comma.get());
    char native[16];
    // The control: plain snprintf must write 866,7 here. Otherwise the locale had no effect and a
    // decimal point in the manager's text would prove nothing.
    std::snprintf(native, sizeof native, "%.1f", 866.7);
    const std::string rate = manager.transmitRate();
    // Restored ahead of the checks, because a failing ASSERT leaves the function at once and would
    // keep the thread in a locale whose owner is about to be destroyed.
    uselocale(previous);
    ASSERT_STREQ(native, "866,7") << "the locale under test writes a decimal comma";
    EXPECT_EQ(rate, "866.7 Mbps");
}

TEST_F(WiFiManagerTest, ValuesAreReadLiveButTheInterfaceOnlyOnRefresh)
{
    fake()->setInterface(associated());
    KRWiFiManager manager;
    // Taken after construction, so reads made while building the manager do not count.
    const int readsBefore = fake()->readCount();
    WiFiInterfaceState roamed = associated();
    roamed.bssid = "02:00:00:00:00:01";
    roamed.rssi = -70;
    // The same name replaces the state behind the interface the manager already holds, so no
    // refresh() is needed to see it.
    fake()->setInterface(roamed);
    EXPECT_EQ(manager.bssid(), "02:00:00:00:00:01");
    EXPECT_EQ(manager.rssiValue(), "-70 dBm");
    // Two getters must cost at least two reads, which rules out cached values. A getter may read
    // more than once, hence no exact count.
    EXPECT_GE(fake()->readCount(), readsBefore + 2);

    // The interface goes away: the kept handle still names it and reads as
    // empty until refresh() notices.
    fake()->removeInterface("wlp3s0");
    EXPECT_TRUE(manager.available());
    EXPECT_EQ(manager.bsdName(), "wlp3s0");
    EXPECT_EQ(manager.ssid(), std::nullopt);
    EXPECT_EQ(manager.security(), "None");
    manager.refresh();
    EXPECT_FALSE(manager.available());
    EXPECT_EQ(manager.bsdName(), std::nullopt);
}

TEST_F(WiFiManagerTest, SendWiFiNeedsRefreshPostsAtOnceWithoutObject)
{
    // Declared before the token, so it is destroyed after it; the observer writes to it by
    // reference.
    std::vector<const void *> objects;
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string_view(KRWiFiManagerHasChangesNotification), nullptr,
        std::shared_ptr<DispatchQueue>(), [&](const Notification &n) {
            objects.push_back(n.object());
            EXPECT_TRUE(n.userInfo().empty());
        });
    KRWiFiManager().sendWiFiNeedsRefresh();
    // Comparing the whole list checks two things: one notification arrived, and its object was
    // null. The run loop has not turned, so the observer must have run before the send returned.
    EXPECT_EQ(objects, std::vector<const void *> {nullptr});
    EXPECT_STREQ(KRWiFiManagerHasChangesNotification, "KRWiFiManagerHasChangesNotification");
}

TEST_F(WiFiManagerTest, SharedManagerIsMadeOnceAndFollowsWiFiEvents)
{
    // Set before the shared manager is first asked for, since it takes its interface when it is
    // made.
    fake()->setInterface(associated());
    // Each thread writes its own element and the vector does not grow meanwhile, so no lock is
    // needed. Joining the threads makes the results visible here before they are compared.
    std::vector<std::shared_ptr<KRWiFiManager>> seen(8);
    std::vector<std::thread> threads;
    for (auto &slot : seen)
        threads.emplace_back([&slot] { slot = KRWiFiManager::sharedManager(); });
    for (auto &thread : threads)
        thread.join();
    for (const auto &manager : seen)
        EXPECT_EQ(manager, seen.front());
    EXPECT_EQ(seen.front()->bsdName(), "wlp3s0");

    std::atomic<int> posted = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        std::string_view(KRWiFiManagerHasChangesNotification), nullptr,
        std::shared_ptr<DispatchQueue>(), [&](const Notification &) { ++posted; });
    const WiFiEventType events[] = {WiFiEventType::PowerDidChange, WiFiEventType::SsidDidChange,
                                    WiFiEventType::BssidDidChange, WiFiEventType::LinkDidChange,
                                    WiFiEventType::ModeDidChange};
    for (WiFiEventType type : events)
        fake()->postEvent(type, "wlp3s0");
    // Losing the connection to the WiFi service counts as a change too: five events and these two
    // calls make the seven notifications awaited below.
    fake()->postConnectionInterrupted();
    fake()->postConnectionInvalidated();
    EXPECT_EQ(posted, 0) << "events travel through the run loop";
    // Turns the main loop until the seventh notification or for five seconds at most, so a lost
    // one fails the test instead of hanging it.
    EXPECT_TRUE(runMainLoopUntil([&] { return posted == 7; }, 5.0));

    // The country code is not among the events the manager asked for.
    fake()->postEvent(WiFiEventType::CountryCodeDidChange, "wlp3s0");
    // The loop has to turn for a while: without it an unwanted notification would still be waiting
    // and the count would stay at 7 for the wrong reason.
    runMainLoopFor(0.1);
    EXPECT_EQ(posted, 7);
}
