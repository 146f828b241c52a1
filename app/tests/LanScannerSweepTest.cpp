#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/LANScannerViewController.h>
#include <Corvane/LanScanDeviceTableCellView.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>

#include <Kestrane/KRInterfaceManager.h>

#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/UserDefaults.h>
#include <pf/testing/NamespaceLan.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Alert.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using pf::testing::NamespaceLan;

namespace {

NamespaceLan *g_lan = nullptr;
std::string g_whyNot = "the LAN was not set up";

// A /28 of namespaces that the whole process joins before Qt or any thread
// starts: the scanner en0 at .1, answering hosts at .2 (the gateway) and
// .3, a silent one at .4.
class LanEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        NamespaceLan::Options options;
        options.scannerAddress = "192.0.2.1";
        options.prefixLength = 28;
        options.scannerMac = "02:4c:41:00:01:01";
        options.hosts = {{"192.0.2.2", "02:4c:41:00:01:02", true},
                         {"192.0.2.3", "02:4c:41:00:01:03", true},
                         {"192.0.2.4", "02:4c:41:00:01:04", false}};
        options.hostNames = {{"192.0.2.2", "home-router.lan.test"}};
        m_lan = NamespaceLan::create(options, &g_whyNot);
        if (!m_lan)
            return;
        if (!m_lan->scanner().ip({"route", "add", "default", "via", "192.0.2.2"})) {
            g_whyNot = "no default route in the scanner's namespace";
            return;
        }
        if (m_lan->enterScannerForProcess(&g_whyNot))
            g_lan = m_lan.get();
    }
    void TearDown() override
    {
        g_lan = nullptr;
        m_lan.reset();
    }

private:
    std::unique_ptr<NamespaceLan> m_lan;
};

[[maybe_unused]] auto *const g_environment
    = ::testing::AddGlobalTestEnvironment(new LanEnvironment);

class LanScannerSweepTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_lan)
            GTEST_SKIP() << "no namespace LAN: " << g_whyNot;
        ASSERT_TRUE(NamespaceLan::setPingGroupRange(true));
        setUpProgramForTests();
        pf::UserDefaults::standardUserDefaults().removeObjectForKey(
            LANScannerViewController::PreferredInterfaceKey);
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText());
            return pfui::Alert::FirstButtonReturn;
        });
        pf::OptError error;
        m_window = loadMainWindow(pfui::make<AppDelegate>(), error);
        ASSERT_TRUE(m_window) << error->localizedDescription();
        auto tabs
            = std::dynamic_pointer_cast<LMTabViewController>(m_window->contentViewController());
        ASSERT_TRUE(tabs);
        m_window->makeKeyAndOrderFront();
        tabs->setSelectedTabViewItemIndex(static_cast<long>(TabID::LANScanner));
        settle();
        m_screen = std::dynamic_pointer_cast<LANScannerViewController>(
            tabs->tabViewItems().at(static_cast<std::size_t>(TabID::LANScanner))->viewController());
        ASSERT_TRUE(m_screen && m_screen->presenter());
    }
    void TearDown() override
    {
        if (m_screen && m_screen->presenter())
            m_screen->presenter()->stopNetworkScan();
        if (m_window)
            m_window->close();
        settle();
        pfui::Alert::setTestResponder({});
    }

    bool sweepEnded(double seconds)
    {
        return pf::runMainLoopUntil([this] { return !m_screen->presenter()->isScanRunning(); },
                                    seconds);
    }

    std::shared_ptr<pfui::Window> m_window;
    std::shared_ptr<LANScannerViewController> m_screen;
    std::vector<std::string> m_alerts;
};

TEST_F(LanScannerSweepTest, TheStartButtonSweepsTheSubnetOfTheChosenInterface)
{
    ASSERT_TRUE(m_screen->selectedInterface());
    EXPECT_EQ(m_screen->selectedInterface()->bsdName(), "en0") << "nothing stored: en0";
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  LANScannerViewController::PreferredInterfaceKey),
              "en0");
    EXPECT_FALSE(m_screen->presenter()->isScanRunning()) << "no sweep at set-up";

    ASSERT_TRUE(m_screen->startButton()->sendAction());
    EXPECT_TRUE(m_screen->presenter()->isScanRunning());
    EXPECT_TRUE(m_screen->startButton()->isHidden());
    EXPECT_FALSE(m_screen->stopButton()->isHidden());
    EXPECT_FALSE(m_screen->textModeBtn()->isEnabled());
    ASSERT_TRUE(sweepEnded(30.0));
    EXPECT_TRUE(m_alerts.empty());

    auto table = m_screen->tableView();
    std::vector<std::string> shown;
    for (long row = 0; row < table->numberOfRows(); ++row) {
        auto cell = std::dynamic_pointer_cast<LanScanDeviceTableCellView>(
            table->viewAtColumn(0, row, true));
        ASSERT_TRUE(cell);
        shown.push_back(cell->ipLabel()->stringValue() + " " + cell->iconName());
    }
    // The host that ignores pings still answers ARP: the neighbour table
    // names it.
    EXPECT_EQ(shown,
              (std::vector<std::string> {
                  "192.0.2.1 DeviceIcon-generic", "192.0.2.2 DeviceIcon-gateway",
                  "192.0.2.3 DeviceIcon-generic", "192.0.2.4 DeviceIcon-generic"}));
    EXPECT_EQ(m_screen->subtitleLabel()->stringValue(), "4 devices found");
    auto theme = LMThemeManager::defaultManager()->currentTheme();
    auto own
        = std::dynamic_pointer_cast<LanScanDeviceTableCellView>(table->viewAtColumn(0, 0, true));
    EXPECT_EQ(own->ipLabel()->textColor(), theme->tintColor()) << "the machine's own address";
    EXPECT_FALSE(m_screen->startButton()->isHidden());
    EXPECT_TRUE(m_screen->stopButton()->isHidden());
    EXPECT_TRUE(m_screen->textModeBtn()->isEnabled());
    writeAppRender("lan-scanner-sweep", *m_window);
}

TEST_F(LanScannerSweepTest, StopReturnsAtOnceWhileSilentHostsAreAwaitedAndARestartWorks)
{
    m_screen->startScan();
    ASSERT_TRUE(m_screen->presenter()->isScanRunning());
    // Mid-sweep: the silent host's pings are still awaited.
    pf::runMainLoopUntil([] { return false; }, 0.3);
    ASSERT_TRUE(m_screen->presenter()->isScanRunning());
    const auto before = std::chrono::steady_clock::now();
    m_screen->stopAction(nullptr);
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(50));
    ASSERT_TRUE(sweepEnded(10.0));
    m_screen->startScan();
    ASSERT_TRUE(sweepEnded(30.0));
    EXPECT_GE(m_screen->tableView()->numberOfRows(), 3);
    EXPECT_TRUE(m_alerts.empty());
}

} // namespace
