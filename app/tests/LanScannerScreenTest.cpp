/*
 * Checks the LAN scanner screen without sweeping a network: first its pure helpers (icon choice,
 * automatic interface choice, menu titles, CSV text), then the real window. The fixture opens the
 * program's main window on the LAN tab, and the tests feed devices or failures straight into the
 * screen's presenter, then read back labels, cells and alerts. Alerts are answered by a test
 * responder that records their texts in the fixture, so a test can compare the complete list.
 * Where a sweep is started, a substituted operation maker refuses the link, so the failure comes
 * with a known reason.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/InterfaceMenuItem.h>
#include <Corvane/LANScannerViewController.h>
#include <Corvane/LanScanDeviceTableCellView.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>

#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/IcmpSocket.h>

#include <pfui/Alert.h>
#include <pfui/MenuItem.h>
#include <pfui/Popover.h>
#include <pfui/Window.h>

#include <QApplication>

#include <VendorCsv.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a device as a sweep would report it. std::nullopt stands for a value that was not found,
// which the tests keep apart from an empty string. No subnet mask is set, so a device that is to
// start a sweep needs more than this.
std::shared_ptr<LNDevice> device(const char *ip, std::optional<std::string> mac,
                                 std::optional<std::string> host, std::optional<std::string> brand)
{
    auto made = std::make_shared<LNDevice>();
    made->setIpAddress(std::string(ip));
    made->setMacAddress(std::move(mac));
    made->setHostname(std::move(host));
    made->setBrand(std::move(brand));
    return made;
}

std::shared_ptr<KRInterface> interface(const char *name, bool active, bool gateway)
{
    auto made = std::make_shared<KRInterface>();
    made->setBsdName(std::string(name));
    made->setDisplayName(std::string("Display ") + name);
    if (active) {
        made->setIPAddress(std::string("192.0.2.1"));
        made->setSubnetMask(std::string("255.255.255.240"));
    }
    if (gateway)
        made->setGatewayAddress(std::string("192.0.2.2"));
    return made;
}

// The gateway flag outranks the name: "iphone" with the flag set gets the gateway icon, and so
// does a gateway with no name. Otherwise the name decides regardless of case, as "WINDOWS-7" and
// "Ubuntu-Box" show, and a name without a match falls back to the generic icon.
TEST(LanDeviceIconTest, TheFirstKeywordOfTheHostNameChoosesTheIcon)
{
    struct Case
    {
        std::optional<std::string> host;
        bool gateway;
        const char *icon;
    };
    // Several rows pin down results that are easy to change by accident. "android-router" holds
    // two keywords and gets the android icon. "apple-tv" is generic, "den-apple-tv" gives the
    // router icon, and only the form with a space, "Apple TV", gives the appletv one, so the
    // position and spelling of a keyword both matter.
    const Case cases[] = {
        {"Living-Room-iPad.local", false, "DeviceIcon-ipad"},
        {"office-pc", false, "DeviceIcon-computer"},
        {"map-server", false, "DeviceIcon-router"},
        {"Ubuntu-Box", false, "DeviceIcon-linux"},
        {"android-router", false, "DeviceIcon-android"},
        {"apple-tv", false, "DeviceIcon-generic"},
        {"access-point", false, "DeviceIcon-generic"},
        {"den-apple-tv", false, "DeviceIcon-router"},
        {"Apple TV", false, "DeviceIcon-appletv"},
        {"WINDOWS-7", false, "DeviceIcon-windows"},
        {"cable-modem", false, "DeviceIcon-modem"},
        {"iphone", true, "DeviceIcon-gateway"},
        {std::nullopt, false, "DeviceIcon-generic"},
        {std::nullopt, true, "DeviceIcon-gateway"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host.value_or("(no name)"));
        EXPECT_EQ(LanScanDeviceTableCellView::iconNameForHost(c.host, c.gateway), c.icon);
    }
}

// The choice goes through two steps: sort by name, then take the first active interface with a
// gateway, or failing that the first active one. With nothing active the result is null.
TEST(LanInterfaceChoiceTest, PrefersAnActiveInterfaceWithAGatewayInNameOrder)
{
    struct Case
    {
        const char *name;
        std::vector<std::shared_ptr<KRInterface>> interfaces;
        std::string chosen; // empty: none
    };
    // The lists are given out of name order on purpose, so that a missing sort shows. In the
    // second case docker0 sorts before en0 but loses for want of a gateway; in the third, virbr0
    // wins over wlan0 by name alone. Names compare character by character, so en10 precedes en2
    // because '1' is less than '2'.
    const Case cases[] = {
        {"a bridge with a gateway wins while en0 has none",
         {interface("en0", true, false), interface("br-lab", true, true)},
         "br-lab"},
        {"en0 with a gateway beats an earlier bridge without",
         {interface("en0", true, true), interface("docker0", true, false)},
         "en0"},
        {"no gateway anywhere: the first active",
         {interface("wlan0", true, false), interface("virbr0", true, false)},
         "virbr0"},
        {"en10 sorts before en2",
         {interface("en2", true, true), interface("en10", true, true)},
         "en10"},
        {"nothing active", {interface("en0", false, false)}, ""},
        {"no interface", {}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = LANScannerViewController::automaticChoice(
            LANScannerViewController::sortedByName(c.interfaces));
        // A null choice is turned into an empty string, which matches the rows that expect none.
        EXPECT_EQ(chosen ? chosen->bsdName().value_or("") : "", c.chosen);
    }
    EXPECT_EQ(InterfaceMenuItem::titleFor(*interface("en0", true, false)), "Display en0 (en0)");
    // An interface with neither a display name nor a BSD name still gets a title, made of dashes.
    KRInterface unnamed;
    EXPECT_EQ(InterfaceMenuItem::titleFor(unnamed), "-- (--)");
}

// Host name and brand are quoted even when empty, while address and MAC are written bare. A quote
// inside a field is doubled, and a field that starts with =, +, -, @ or a tab gets a leading
// apostrophe so that a spreadsheet takes it as text.
TEST(LanCsvTest, QuotesHostileFieldsAndDefusesFormulas)
{
    // Each device brings a different hazard: a comma, missing values, quotes with a line break and
    // a formula, then the remaining leading characters.
    const LNLANScannerPresenter::DeviceList devices = {
        device("192.0.2.1", "02:00:00:00:00:01", "plain", "Acme, Inc."),
        device("192.0.2.2", std::nullopt, std::nullopt, std::nullopt),
        device("192.0.2.3", "02:00:00:00:00:03", "say \"hi\"\nnext line", "=HYPERLINK(\"x\")"),
        device("192.0.2.4", "02:00:00:00:00:04", "+1", "-2"),
        device("192.0.2.5", "02:00:00:00:00:05", "@SUM(A1)", "\ttabbed"),
    };
    const std::string csv = LANScannerViewController::csvText(devices);
    EXPECT_EQ(
        csv,
        "ip,mac,hostname,brand\n"
        "192.0.2.1,02:00:00:00:00:01,\"plain\",\"Acme, Inc.\"\n"
        "192.0.2.2,,\"\",\"\"\n"
        "192.0.2.3,02:00:00:00:00:03,\"say \"\"hi\"\"\nnext line\",\"'=HYPERLINK(\"\"x\"\")\"\n"
        "192.0.2.4,02:00:00:00:00:04,\"'+1\",\"'-2\"\n"
        "192.0.2.5,02:00:00:00:00:05,\"'@SUM(A1)\",\"'\ttabbed\"\n");
    std::size_t unterminated = 0;
    // Reading the text back proves that the quoting holds: the line break inside the third
    // device's host name must not start a new row, so the header and five devices give six rows.
    const auto rows = vendortable::parseCsv(csv, &unterminated);
    EXPECT_EQ(unterminated, 0u);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[1],
              (std::vector<std::string> {"192.0.2.1", "02:00:00:00:00:01", "plain", "Acme, Inc."}));
    // Row 0 is the header, so row 3 is the third device. The doubled quotes are undone by parsing,
    // but the apostrophe before the formula stays, as it is part of the field.
    EXPECT_EQ(rows[3][2], "say \"hi\"\nnext line");
    EXPECT_EQ(rows[3][3], "'=HYPERLINK(\"x\")");
}

// The program's window on the LAN tab, devices fed through the presenter.
class LanScannerScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpProgramForTests();
        // Set before the window opens, so that an alert raised during opening is recorded too. The
        // responder captures this fixture, which is why TearDown must replace it before the
        // fixture is destroyed.
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText());
            m_reasons.push_back(alert.informativeText());
            return pfui::Alert::FirstButtonReturn;
        });
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        m_screen = m_shown.show<LANScannerViewController>(TabID::LANScanner);
        // A fatal failure here keeps the test body from running, so the tests may use the screen
        // and its presenter without checking them again.
        ASSERT_TRUE(m_screen && m_screen->presenter());
    }
    void TearDown() override
    {
        m_shown.closeMainWindow();
        pfui::Alert::setTestResponder({});
    }

    // Gives null when the row's view is of another type, so callers assert on the result before
    // reading labels.
    std::shared_ptr<LanScanDeviceTableCellView> cell(long row)
    {
        return std::dynamic_pointer_cast<LanScanDeviceTableCellView>(
            m_screen->tableView()->viewAtColumn(0, row, true));
    }

    TestWindow m_shown;
    std::shared_ptr<LANScannerViewController> m_screen;
    // Both lists grow together, one entry per alert, so the same index in each belongs to the same
    // alert.
    std::vector<std::string> m_alerts;
    std::vector<std::string> m_reasons;
};

// Refuses every sweep's link with the given reason.
class RefusingMaker : public LNLANScanOperationMaker
{
public:
    explicit RefusingMaker(pf::Error reason) : m_reason(std::move(reason)) { }
    // The addresses and the host range are ignored: returning an error, whatever was asked, is
    // what makes the sweep fail.
    pf::OptError checkLink(std::uint32_t, std::uint32_t,
                           const NetworkCalculator::HostRange &) override
    {
        return m_reason;
    }

private:
    pf::Error m_reason;
};

TEST_F(LanScannerScreenTest, CellsShowEachDeviceWithItsMarksBrandsAndIcons)
{
    auto chosen = interface("lan0", true, true);
    m_screen->setSelectedInterface(chosen);
    EXPECT_EQ(m_screen->titleLabel()->stringValue(), "Display lan0 (lan0)");
    // Only Acme has an identifier here, so only the Acme device is to show a logo; "Other Co"
    // falls back to the text label.
    m_screen->setBrandsIds({{"Acme", "acme"}});
    auto presenter = m_screen->presenter();
    // Devices arrive as .3, .1, .2, .4 while the rows are expected as .1 to .4, which proves that
    // the table orders them by address and not by arrival.
    presenter->lanScanDidFindNewDevice(
        device("192.0.2.3", "02:00:00:00:00:03", "Ubuntu-Box", "Acme"));
    presenter->lanScanDidFindNewDevice(device("192.0.2.1", "02:00:00:00:00:01", "me", ""));
    presenter->lanScanDidFindNewDevice(
        device("192.0.2.2", "02:00:00:00:00:02", "office-pc", "Other Co"));
    presenter->lanScanDidFindNewDevice(
        device("192.0.2.4", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(m_screen->subtitleLabel()->stringValue(), "4 devices found");
    ASSERT_EQ(m_screen->tableView()->numberOfRows(), 4);
    struct Row
    {
        std::string ip, mac, host, icon;
        bool logo;
        bool tinted;
    };
    // The gateway's row outranks its host name: "office-pc" alone would give the computer icon. A
    // missing MAC address reads "N/A", but a missing host name stays empty.
    const Row rows[] = {
        {"192.0.2.1", "02:00:00:00:00:01", "me", "DeviceIcon-generic", false, true},
        {"192.0.2.2", "02:00:00:00:00:02", "office-pc", "DeviceIcon-gateway", false, false},
        {"192.0.2.3", "02:00:00:00:00:03", "Ubuntu-Box", "DeviceIcon-linux", true, false},
        {"192.0.2.4", "N/A", "", "DeviceIcon-generic", false, false},
    };
    auto theme = LMThemeManager::defaultManager()->currentTheme();
    for (long i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto shown = cell(i);
        ASSERT_TRUE(shown);
        const Row &row = rows[i];
        EXPECT_EQ(shown->ipLabel()->stringValue(), row.ip);
        EXPECT_EQ(shown->macLabel()->stringValue(), row.mac);
        EXPECT_EQ(shown->hostLabel()->stringValue(), row.host);
        EXPECT_EQ(shown->iconName(), row.icon);
        // Logo and brand label exclude each other, so one expected flag decides both. The label
        // stays visible even for a device without a brand.
        EXPECT_EQ(shown->brandLogo()->isHidden(), !row.logo);
        EXPECT_EQ(shown->brandLabel()->isHidden(), row.logo);
        EXPECT_EQ(shown->ipLabel()->textColor(),
                  row.tinted ? theme->tintColor() : theme->primaryTextColor());
    }
    writeAppRender("lan-scanner-screen", *m_shown.window);
    const std::string csv = LANScannerViewController::csvText(*presenter->connectedDevices());
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "ip,mac,hostname,brand");
    m_screen->shareAction(m_screen->textModeBtn());
    ASSERT_EQ(pfui::Popover::shownPopovers().size(), 1u);
}

// A vendor or host name longer than its field shows as one line ending in an
// ellipsis, not wrapped onto a second line that the row cuts in half.
TEST_F(LanScannerScreenTest, LongVendorAndHostNamesShowAsOneShortenedLine)
{
    m_screen->setSelectedInterface(interface("lan0", true, true));
    const std::string vendor = "Shenzhen One-Nine Intelligent Electronic Science and Technology "
                               "Co., Ltd";
    const std::string host = "build-server-in-the-third-floor-lab-rack-7.engineering.example.org."
                             "internal.lan.example.net";
    m_screen->presenter()->lanScanDidFindNewDevice(
        device("192.0.2.3", "02:00:00:00:00:03", host, vendor));
    auto shown = cell(0);
    ASSERT_TRUE(shown);
    // The text member is a reference to the strings above, which outlive this array.
    const struct
    {
        std::shared_ptr<pfui::TextField> label;
        const std::string &text;
    } fields[] = {{shown->brandLabel(), vendor}, {shown->hostLabel(), host}};
    for (const auto &field : fields) {
        SCOPED_TRACE(field.text);
        ASSERT_TRUE(field.label);
        // The label keeps the full text as its value; only what is drawn is shortened.
        EXPECT_EQ(field.label->stringValue(), field.text);
        const std::string displayed = field.label->displayedString();
        const std::string ellipsis = "\u2026";
        // Keeps the unsigned subtractions below from wrapping round, and also rules out a label
        // that shows nothing but the ellipsis. Sizes are in bytes, and the ellipsis takes three in
        // UTF-8.
        ASSERT_GT(displayed.size(), ellipsis.size());
        EXPECT_EQ(displayed.substr(displayed.size() - ellipsis.size()), ellipsis);
        // A search backwards from position 0 can match only at the start, so this asks whether the
        // shown part is a prefix of the full text.
        EXPECT_EQ(field.text.rfind(displayed.substr(0, displayed.size() - ellipsis.size()), 0), 0u);
    }
}

// At the window's smallest size and at a much larger one the header's
// labels end before its buttons, and a device's row spans the list's
// visible width, so nothing of it hides past the right edge.
TEST_F(LanScannerScreenTest, TheHeaderAndTheRowsFitTheWindowAtEverySize)
{
    m_screen->setSelectedInterface(interface("lan0", true, true));
    m_screen->presenter()->lanScanDidFindNewDevice(
        device("192.0.2.3", "02:00:00:00:00:03", "Ubuntu-Box", "Acme"));
    auto table = m_screen->tableView();
    ASSERT_EQ(table->numberOfRows(), 1);
    // The body runs once for each window size. A failed ASSERT inside it leaves only that call,
    // not the whole test.
    m_shown.forEachSizeFilledBy(*table, [&](const QRectF &visible) {
        EXPECT_EQ(table->rectOfRow(0).width(), visible.width());
        auto shown = cell(0);
        ASSERT_TRUE(shown);
        EXPECT_LE(shown->frame().right(), visible.width());
        // The interface selector's left edge is taken as the point where the buttons begin, so
        // both labels must end before it.
        const double buttons = m_screen->interfacesSelector()->frame().left();
        EXPECT_LT(m_screen->titleLabel()->frame().right(), buttons);
        EXPECT_LT(m_screen->subtitleLabel()->frame().right(), buttons);
    });
}

TEST_F(LanScannerScreenTest, MenusFollowTheSweepStateAndAFailureShowsOneAlert)
{
    auto stop = pfui::make<pfui::MenuItem>("Stop", "stopAction:");
    auto refresh = pfui::make<pfui::MenuItem>("Refresh", "refreshAction:");
    // An action that the screen does not offer, to show that unknown items are disabled.
    auto other = pfui::make<pfui::MenuItem>("Other", "copy:");
    auto active = pfui::make<InterfaceMenuItem>("lan0", "interfacesMenuItemSelectedAction:", "");
    // Active but without a gateway: an address is enough for the entry to be offered.
    active->setInterface(interface("lan0", true, false));
    auto inactive = pfui::make<InterfaceMenuItem>("down0", "interfacesMenuItemSelectedAction:", "");
    inactive->setInterface(interface("down0", false, false));
    // No sweep is running at this point, hence Refresh is on and Stop is off.
    EXPECT_TRUE(m_screen->validateMenuItem(refresh));
    EXPECT_FALSE(m_screen->validateMenuItem(stop));
    EXPECT_FALSE(m_screen->validateMenuItem(other));
    EXPECT_TRUE(m_screen->validateMenuItem(active));
    EXPECT_FALSE(m_screen->validateMenuItem(inactive));

    // Reports the failure directly, with no sweep and no reason behind it, so the alert has its
    // title and an empty explanation.
    m_screen->presenter()->lanScanDidFailedToScan();
    settle();
    // Comparing the whole list, not just its last entry, is what catches a second alert.
    EXPECT_EQ(m_alerts, (std::vector<std::string> {"IP Search Failed"}));
    EXPECT_EQ(m_reasons, (std::vector<std::string> {""}));
    EXPECT_FALSE(m_screen->presenter()->isScanRunning());
    EXPECT_TRUE(m_screen->stopButton()->isHidden());
}

TEST_F(LanScannerScreenTest, AFailedSweepsAlertSaysWhyAndHowToMendIt)
{
    // Made once, so that the refusal and the expected text below come from the same error.
    const pf::Error permission = pf::IcmpSocket::permissionError(EPERM);
    struct Row
    {
        const char *what;
        pf::Error reason;
        std::string shown;
    };
    // The first error carries only a description, which is then the whole explanation. The second
    // also has a recovery suggestion, which follows after a blank line.
    const Row rows[] = {
        {"routes lead out of another link",
         pf::Error::posix(ENETUNREACH)
             .withUserInfoValue(
                 pf::kLocalizedDescriptionKey,
                 "Packets for 192.0.2.0/24 would leave through en0, not through wl0"),
         "Packets for 192.0.2.0/24 would leave through en0, not through wl0"},
        {"no right to ping", permission,
         permission.localizedDescription() + "\n\n"
             + *permission.userInfo().find(pf::kLocalizedRecoverySuggestionErrorKey)->stringIf()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one window and one responder, so what the previous row recorded must go
        // first.
        m_alerts.clear();
        m_reasons.clear();
        const auto scanner = m_screen->presenter()->lanScanner();
        // Must be in place before the start below, since it is the maker that refuses the link.
        scanner->setOperationMaker(std::make_shared<RefusingMaker>(row.reason));
        // This local name hides the helper function of the same name, and the helper would leave
        // out the subnet mask set here.
        auto device = std::make_shared<LNDevice>();
        device->setIpAddress(std::string("192.0.2.20"));
        device->setSubnetMask(std::string("255.255.255.0"));
        scanner->startWithLocalDevice(device);
        settle();
        EXPECT_EQ(m_alerts, (std::vector<std::string> {"IP Search Failed"}));
        EXPECT_EQ(m_reasons, (std::vector<std::string> {row.shown}));
    }
}

} // namespace
