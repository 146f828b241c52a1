/*
 * Drives the network information screen inside a private network namespace, with a fake Wi-Fi
 * provider and address services whose answers, status codes and delays the tests set. The fixture
 * prepares those three inputs first, then loads the main window, takes over the screen's retry
 * scheduling and waits until the first lookups are done. A test then changes one input, triggers a
 * rebuild by refresh, periodic update, notification or tab switch, runs the main loop until the
 * lookups end, and compares boxes, rows, cache and request counts. Namespace, services and Wi-Fi
 * provider are shared by the whole process, so tests that change routes or links put them back.
 * The last test builds a screen from interface text and needs no namespace.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/AppHelpers.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/NetworkInfoViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>

#include <CorvaneCommon/testing/PublicAddressServices.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>
#include <Kestrane/KRWiFiManager.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/FakeWiFiProvider.h>
#include <pf/NotificationCenter.h>
#include <pf/testing/ProcessNamespaceEnvironment.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/MenuItem.h>
#include <pfui/ScrollView.h>
#include <pfui/Window.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <set>
#include <thread>

namespace {

using corvane::testing::PublicAddressServices;

// Upper bound in seconds for waits on the main loop. A wait that runs out returns false and so
// fails the assertion around it.
constexpr double WaitSeconds = 5.0;
// Also the name of en0's veth peer, so the fake Wi-Fi device has a real link behind it with an
// address and counters.
constexpr const char *WiFiName = "en1";
constexpr const char *PublicIPv4 = PublicAddressServices::PublicIPv4;
constexpr const char *PublicIPv6 = PublicAddressServices::PublicIPv6;
constexpr const char *Provider = PublicAddressServices::Provider;
constexpr const char *DefaultRoute = "route add default via 192.0.2.1 dev en0";

// The whole program runs inside one namespace, entered before any thread
// exists, so that the speed monitor's and the reachability monitor's
// threads see the same links as the screen: en0 and en1 (a veth pair,
// en1 playing the Wi-Fi device), bridge0, and vth0/vth1, an inactive pair.
// Counters read as 1,500 whatever the machine's locale. The links send
// nothing by themselves (no IPv6 link-local address, hence no address
// checks or router solicitations; no multicast snooping on the bridge), so
// that their counters hold still while a test compares them with a box.
pf::testing::ProcessNamespaceEnvironment *const environment
    = pf::testing::ProcessNamespaceEnvironment::add(
        {"link add en0 type veth peer name en1", "link add vth0 type veth peer name vth1",
         "link add bridge0 type bridge mcast_snooping 0", "link set en0 addrgenmode none",
         "link set en1 addrgenmode none", "link set bridge0 addrgenmode none", "link set en0 up",
         "link set en1 up", "link set bridge0 up", "addr add 192.0.2.10/24 dev en0",
         "addr add 198.51.100.10/24 dev en1", "addr add 203.0.113.1/24 dev bridge0",
         "neigh add 192.0.2.2 lladdr 02:00:00:00:00:02 dev en0 nud permanent", DefaultRoute},
        [] { ::setenv("LC_ALL", "en_US.UTF-8", 1); });

// The services are one object for the process, so a status, answer or delay set in one test stays
// in it; SetUp calls reset() before the screen makes its first lookup.
PublicAddressServices &services()
{
    return PublicAddressServices::shared();
}

std::shared_ptr<pf::FakeWiFiProvider> fakeWiFi()
{
    // The static initializer runs once, on the first call, and installs the fake as the shared
    // provider. Later calls return that same object, so a change made through it reaches whoever
    // holds the shared provider.
    static const auto provider = [] {
        auto p = pf::FakeWiFiProvider::create();
        pf::WiFiProvider::setShared(p);
        return p;
    }();
    return provider;
}

// Builds the state of one Wi-Fi device. With the power off, the network name, channel, signal and
// rate keep their defaults; only name, mode and hardware address are known, which matches the
// short row list expected for a switched-off device.
pf::WiFiInterfaceState wifiState(const std::string &name, bool powerOn)
{
    pf::WiFiInterfaceState s;
    s.name = name;
    s.powerOn = powerOn;
    s.serviceActive = powerOn;
    s.interfaceMode = pf::WiFiInterfaceMode::Station;
    // Written in lower case on purpose: the rows are expected in upper case, as F0:DE:F1:12:34:AB,
    // and so is the BSSID.
    s.hardwareAddress = "f0:de:f1:12:34:ab";
    if (powerOn) {
        s.ssid = "Harbour";
        s.bssid = "a4:91:b1:00:fe:0c";
        s.phyMode = pf::WiFiPhyMode::AC;
        s.security = pf::WiFiSecurity::WPA2Personal;
        s.channelNumber = 36;
        s.channelBand = pf::WiFiChannelBand::Band5GHz;
        s.channelWidth = pf::WiFiChannelWidth::Width80MHz;
        s.rssi = -61;
        s.noise = -92;
        s.transmitRate = 866.7;
    }
    return s;
}

// Absent means there is no Wi-Fi device at all, so en1 counts as an ordinary link.
// InterfaceMissing means a device exists but its name belongs to no link in the namespace.
enum class WiFi { On, Off, Absent, InterfaceMissing };

// Changes only the provider. Once the window is up, the tests follow it with refreshAction or with
// the Wi-Fi notification, since the screen shows the new state only after a rebuild.
void setWiFi(WiFi wifi)
{
    auto fake = fakeWiFi();
    // Emptying the provider first leaves it with one device at most, whatever an earlier case or
    // test had set.
    for (const auto &name : fake->interfaceNames())
        fake->removeInterface(name);
    switch (wifi) {
    case WiFi::On:
        fake->setInterface(wifiState(WiFiName, true));
        break;
    case WiFi::Off:
        fake->setInterface(wifiState(WiFiName, false));
        break;
    case WiFi::Absent:
        break;
    case WiFi::InterfaceMissing:
        // The namespace has no link called wlan7, so this device cannot be matched with a listed
        // interface.
        fake->setInterface(wifiState("wlan7", true));
        break;
    }
}

// Keeps the order of the rows, so comparing the result checks their order as well as their
// presence.
std::vector<std::string> keysOf(const LMListBoxView &box)
{
    std::vector<std::string> keys;
    for (const auto &row : box.rows())
        keys.push_back(row->key());
    return keys;
}

// Takes the first row with the key. A missing row gives a marker text naming the key instead of an
// error, so a failed comparison prints what was absent and a waiting condition simply stays false
// until the row appears.
std::string valueOf(const LMListBoxView &box, const std::string &key)
{
    for (const auto &row : box.rows()) {
        if (row->key() == key)
            return row->value();
    }
    return "<no row " + key + ">";
}

// Titles repeat, since each veth end reads "Virtual Ethernet"; only the position in the result
// tells such boxes apart.
std::vector<std::string> titlesOf(const LMBoxViewContainer &container)
{
    std::vector<std::string> titles;
    for (const auto &box : container.boxViews())
        titles.push_back(box->title());
    return titles;
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows that end the Internet, Wi-Fi and interface boxes alike, in display order. The expected
// key lists are built by appending them.
const std::vector<std::string> TrafficKeys
    = {"SENT", "RECEIVED", "PACKETS", "ERRORS", "COLLISIONS"};

// Sends datagrams out of en0 to its fixed neighbour.
void sendThroughEn0(int count)
{
    // Results of the socket calls are not checked; the caller repeats the sending until the speed
    // monitor reports enough bytes. The permanent neighbour entry lets datagrams leave without an
    // ARP reply, as no link owns 192.0.2.2.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = inet_addr("192.0.2.2");
    // With 8 bytes of UDP and 20 of IP header this makes 1,428 bytes, below the MTU of 1,500, so
    // each datagram leaves as one packet.
    const std::vector<char> payload(1400, 'x');
    for (int i = 0; i < count; ++i)
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr *>(&to),
                 sizeof(to));
    ::close(fd);
}

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: it has
// to leave SetUp itself, after which the test body does not run.
#define REQUIRE_NAMESPACE()                                                                        \
    if (!environment->ready())                                                                     \
    GTEST_SKIP() << "no network namespace: " << environment->whyNot()

// Gives each test a freshly loaded window whose first lookups have finished, and collects the
// retries the screen asks for instead of letting them run on a clock.
class NetworkInfoTest : public ::testing::Test
{
protected:
    // The order matters: the services, the Wi-Fi state and reachability must be settled before the
    // window is shown, because showing it makes the first rebuild and starts the lookups.
    void SetUp() override
    {
        REQUIRE_NAMESPACE();
        setUpProgramForTests();
        services().reset();
        setWiFi(WiFi::On);
        m_sink = RecordingAnalyticsSink::install();
        // Reachability is judged by a monitor on the main run loop.
        auto info = IPInfo::sharedInstance();
        // Status 2 is what the monitor reports with the default route in place. Without this wait
        // the first rebuild could still see the network as unreachable, and an unreachable screen
        // makes no lookups, so the rows the tests expect would be missing.
        ASSERT_TRUE(pf::runMainLoopUntil(
            [&] { return info->getCurrentNetworkReachabilityStatus() == 2; }, WaitSeconds));

        pf::OptError error;
        m_delegate = pfui::make<AppDelegate>();
        m_window = loadMainWindow(m_delegate, error);
        ASSERT_TRUE(m_window) << error->localizedDescription();
        m_tabs = std::dynamic_pointer_cast<LMTabViewController>(m_window->contentViewController());
        ASSERT_TRUE(m_tabs);
        // The screen is the controller of the first tab. The dynamic cast gives null for another
        // class, which the next assertion turns into a failure before anything is dereferenced.
        m_screen = std::dynamic_pointer_cast<NetworkInfoViewController>(
            m_tabs->tabViewItems().at(0)->viewController());
        ASSERT_TRUE(m_screen);
        // Set before the window is shown, so that a failure of the very first lookups would be
        // recorded here too. Nothing fires by itself: a test runs a stored retry by hand and need
        // not wait out its delay.
        m_screen->setRetryScheduler([this](double seconds, std::function<void()> work) {
            m_retryDelays.push_back(seconds);
            m_retries.push_back(std::move(work));
        });
        m_window->makeKeyAndOrderFront();
        settle();
        // Tests count requests from this point on, so none of the first rebuild's lookups may
        // still be under way.
        ASSERT_TRUE(waitForLookups());
    }
    // Runs even when SetUp skipped the test or stopped at a failed assertion, hence the check of
    // the window before it is closed.
    void TearDown() override
    {
        if (m_window)
            m_window->close();
        settle();
        // The main menu and the analytics sink belong to the process, not to the fixture, and
        // would otherwise outlive the test that installed them.
        pfui::Application::shared().setMainMenu(nullptr);
        AnalyticsSink::setShared(nullptr);
    }

    // A lookup round has three kinds, IPv4 address, IPv6 address and provider, each with its own
    // flag; the round is over when all three flags are down.
    bool lookupsRunning() const
    {
        return m_screen->ipRefreshInProgress() || m_screen->ipv6RefreshInProgress()
            || m_screen->ispRefreshInProgress();
    }
    // Holds at once when nothing is running, so it has to follow the action that starts the
    // lookups. refreshAction raises the flags before it returns, which makes the pair work without
    // a gap.
    bool waitForLookups()
    {
        return pf::runMainLoopUntil([&] { return !lookupsRunning(); }, WaitSeconds);
    }
    // The value of the TabID is used as the tab's index. Selecting another tab hides the screen
    // and selecting NetworkInfo shows it again.
    void select(TabID tab)
    {
        m_tabs->setSelectedTabViewItemIndex(static_cast<long>(tab));
        settle();
    }
    // Changes the namespace's routes and waits for the screen to hear it.
    void setReachable(bool reachable)
    {
        // Calls have to alternate, since a route can be deleted only while it exists. A failed
        // assertion here leaves this helper only; the test that called it runs on with the failure
        // recorded.
        ASSERT_TRUE(environment->ns().setUp({reachable ? DefaultRoute : "route del default"}));
        const long status = reachable ? 2 : 0;
        ASSERT_TRUE(pf::runMainLoopUntil(
            [&] {
                // Both sides are awaited: the monitor may know the new status before its
                // notification has made the screen rebuild. The screen's side is read from the
                // active flag kept under the Internet box's key.
                return IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatus() == status
                    && m_screen->activeIterfaces().at(NetworkInfoViewController::IP_LIST_VIEW)
                    == reachable;
            },
            WaitSeconds));
    }
    // A key without a box makes at() throw, which ends the test as a failure. The reference does
    // not own the view; the screen does.
    LMListBoxView &box(const std::string &key) const { return *m_screen->allListViews().at(key); }
    LMListBoxView &internet() const { return box(NetworkInfoViewController::IP_LIST_VIEW); }

    std::shared_ptr<AppDelegate> m_delegate;
    std::shared_ptr<pfui::Window> m_window;
    std::shared_ptr<LMTabViewController> m_tabs;
    std::shared_ptr<NetworkInfoViewController> m_screen;
    std::shared_ptr<RecordingAnalyticsSink> m_sink;
    // Entry i here is the delay asked for together with entry i of m_retries. Neither list
    // shrinks, so back() is the latest retry, even one already fired or cancelled.
    std::vector<double> m_retryDelays;
    std::vector<std::function<void()>> m_retries;
};

// Checks the outlets of the loaded window, sends the refresh button's action and saves a picture.
// The picture is not compared with anything; only that it could be saved is checked.
TEST_F(NetworkInfoTest, TheMainWindowsFirstTabIsTheScreenWithItsOutletsAndARender)
{
    // These three stop the test when an outlet is not connected, because the lines below
    // dereference them.
    ASSERT_TRUE(m_screen->logoView());
    ASSERT_TRUE(m_screen->boxContainer());
    ASSERT_TRUE(m_screen->refreshBarButton());
    EXPECT_EQ(m_screen->userActivityType(), NetworkInfoActivityType);
    EXPECT_EQ(m_screen->handoffActivity()->activityType(), NetworkInfoActivityType);
    EXPECT_EQ(m_screen->internetListView()->headerImage().name(), "GlobeIcon");
    EXPECT_EQ(m_screen->wifiListView()->headerImage().name(), "WiFiIcon");
    // The top bar's spinning logo and refresh button have their pictures.
    EXPECT_EQ(m_screen->logoView()->innerImage().name(), "LogoInner");
    EXPECT_EQ(m_screen->logoView()->outerImage().name(), "LogoOuter");
    EXPECT_EQ(m_screen->refreshBarButton()->image().name(), "RefreshIcon");
    // The bar button sends the refresh action to the screen.
    m_sink->clear();
    // The sink was emptied just before, so the list compared next holds this one event and nothing
    // from the start of the screen.
    EXPECT_TRUE(m_screen->refreshBarButton()->sendAction());
    EXPECT_EQ(m_sink->lines(),
              (std::vector<std::string> {"event UI Action {Event ID=Network Info "
                                         "Tab - Refresh Action, "
                                         "Action=buttonPress}"}));
    ASSERT_TRUE(waitForLookups());

    // Saving a pixmap does not create folders, so the path is made first. Layout and a run of the
    // loop come before the grab so that it shows the finished boxes.
    QDir().mkpath(CORVANE_APP_RENDERS_DIR);
    m_window->contentView()->layoutSubtreeIfNeeded();
    settle();
    const QPixmap render = m_window->contentView()->widget()->window()->grab();
    EXPECT_TRUE(render.save(QString(CORVANE_APP_RENDERS_DIR) + "/NetworkInfo.png"));
}

// One notch of the wheel over the view, away from the user when positive.
void wheel(QWidget *widget, int notches)
{
    // The event is sent straight to the widget, so no real pointer is involved. A widget that
    // ignores it passes it to its parent, which is how turning the wheel over a row moves the
    // surrounding scroll area. The angle 120 is Qt's value for one notch.
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

// Checks at three window sizes that the container is exactly as tall as its boxes need and that
// the wheel alone reaches both ends.
TEST_F(NetworkInfoTest, EveryBoxCanBeScrolledIntoViewByWheelAtEverySize)
{
    auto container = m_screen->boxContainer();
    // The container lies two levels below the scroll view, so the second superview is the one cast
    // here.
    auto scroll = std::dynamic_pointer_cast<pfui::ScrollView>(container->superview()->superview());
    ASSERT_TRUE(scroll);
    auto *area = qobject_cast<QScrollArea *>(scroll->widget());
    ASSERT_TRUE(area);
    QScrollBar *bar = area->verticalScrollBar();
    // The height the window adds around its content. setFrame takes the whole window while the
    // sizes below are content sizes, so this is added each time: a 960 by 640 content needs a
    // frame 640 plus barHeight high.
    const double barHeight = m_window->frame().height() - m_window->contentView()->frame().height();
    // The content sizes: the smallest allowed, the interface file's, a large one.
    const QSizeF sizes[] = {m_window->minSize(), {960, 640}, {1400, 1000}};
    for (const QSizeF size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        m_window->setFrame(QRectF(QPointF(0, 0), size + QSizeF(0, barHeight)));
        m_window->contentView()->layoutSubtreeIfNeeded();
        settle();
        // If the window did not take the size, the measurements below would be about another one,
        // so the test stops here.
        ASSERT_EQ(m_window->contentView()->frame().size(), size);
        // The container holds every box, the last of each column with its margin.
        double lowest = 0;
        const auto boxes = container->boxViews();
        ASSERT_GE(boxes.size(), 3u);
        for (const auto &box : boxes) {
            EXPECT_EQ(box->superview(), container);
            // The boxes stand in columns, so the last box in the list need not be the lowest; the
            // largest bottom edge counts.
            lowest = std::max(lowest, box->frame().bottom());
        }
        EXPECT_EQ(container->frame().height(), lowest + container->margins().height());
        // The scroller reaches the container's end.
        const double hidden
            = std::max(0.0, container->frame().height() - area->viewport()->height());
        // Rounded up so that the last fraction can be reached: a container 900.5 high in a
        // viewport of 600 hides 300.5, and the maximum must be 301. When everything fits, hidden
        // is 0 and the bar must not show.
        EXPECT_EQ(bar->maximum(), static_cast<int>(std::ceil(hidden)));
        EXPECT_EQ(bar->isVisibleTo(area), hidden > 0);
        // The wheel over a box's rows scrolls to the end and back.
        QWidget *rows = boxes.front()->widget();
        // The limit of 100 notches ends the loop when the wheel has no effect, so the comparison
        // after it fails instead of the test hanging. With nothing to scroll the loop does not run
        // at all.
        for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch)
            wheel(rows, -1);
        EXPECT_EQ(bar->value(), bar->maximum());
        // Converts the lowest edge from the container's coordinates to the viewport's, which take
        // the scrolling into account. At the end of the scroll that edge must be inside the
        // visible height.
        const QPoint lastBottom
            = container->widget()->mapTo(area->viewport(), QPoint(0, static_cast<int>(lowest)));
        EXPECT_LE(lastBottom.y(), area->viewport()->height());
        for (int notch = 0; notch < 100 && bar->value() > 0; ++notch)
            wheel(rows, 1);
        EXPECT_EQ(bar->value(), 0);
    }
    // Back to the smallest size, where the most is hidden, for the picture of the scrolled end.
    // This time the wheel turns over the viewport rather than over a box.
    m_window->setFrame(QRectF(QPointF(0, 0), QSizeF(m_window->minSize()) + QSizeF(0, barHeight)));
    m_window->contentView()->layoutSubtreeIfNeeded();
    settle();
    for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch)
        wheel(area->viewport(), -1);
    QDir().mkpath(CORVANE_APP_RENDERS_DIR);
    EXPECT_TRUE(m_window->widget()->grab().save(QString(CORVANE_APP_RENDERS_DIR)
                                                + "/NetworkInfoScrolledToEnd.png"));
}

// Runs one screen through the four Wi-Fi states in turn, so each case also checks that boxes and
// rows of the case before are gone.
TEST_F(NetworkInfoTest, BoxesAndRowsFollowTheWiFiState)
{
    const std::vector<std::string> wifiOnKeys
        = concat({"ACTIVE", "SSID", "BSSID", "IP", "GATEWAY", "MASK", "SECURITY", "CHANNEL", "RSSI",
                  "NOISE", "Tx RATE", "PHY", "INTERFACE", "MAC"},
                 TrafficKeys);
    const std::vector<std::string> wifiOffKeys
        = concat({"ACTIVE", "INTERFACE", "MAC"}, TrafficKeys);
    struct Row
    {
        const char *what;
        WiFi wifi;
        std::vector<std::string> titles;
        std::vector<std::string> wifiKeys; // empty: no Wi-Fi box
    };
    // With a Wi-Fi box, en1 stands directly after the Internet box and ahead of en0, leaving one
    // Virtual Ethernet before the Bridge. Without it en1 takes its place after en0, so two come
    // before the Bridge. The last two are vth0 and vth1.
    const std::vector<Row> rows = {
        {"on",
         WiFi::On,
         {"Internet", "Wi-Fi", "Virtual Ethernet", "Bridge", "Virtual Ethernet",
          "Virtual Ethernet"},
         wifiOnKeys},
        {"off",
         WiFi::Off,
         {"Internet", "Wi-Fi", "Virtual Ethernet", "Bridge", "Virtual Ethernet",
          "Virtual Ethernet"},
         wifiOffKeys},
        {"absent: en1 is an ordinary interface",
         WiFi::Absent,
         {"Internet", "Virtual Ethernet", "Virtual Ethernet", "Bridge", "Virtual Ethernet",
          "Virtual Ethernet"},
         {}},
        // The device's interface is not listed: its box is left out and
        // every other box is still rebuilt and shown.
        {"interface missing",
         WiFi::InterfaceMissing,
         {"Internet", "Virtual Ethernet", "Virtual Ethernet", "Bridge", "Virtual Ethernet",
          "Virtual Ethernet"},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        setWiFi(row.wifi);
        // The rebuild happens inside this call, so the boxes can be read straight away; only the
        // rows filled by lookups come later.
        m_screen->refreshAction(nullptr);
        EXPECT_EQ(titlesOf(*m_screen->boxContainer()), row.titles);
        std::vector<std::string> interfaceKeys;
        for (const auto &[key, view] : m_screen->allListViews())
            interfaceKeys.push_back(key);
        const bool wifiBox = !row.wifiKeys.empty();
        // en1 has an entry in each state. What changes is the view behind it: the Wi-Fi box, or an
        // ordinary interface box when no Wi-Fi device claims the link.
        EXPECT_EQ(m_screen->allListViews().count(WiFiName) == 1, true);
        EXPECT_EQ(m_screen->allListViews().at(WiFiName) == m_screen->wifiListView(), wifiBox);
        // The Internet box and one for each of en0, en1, bridge0, vth0 and vth1.
        EXPECT_EQ(m_screen->allListViews().size(), 6u);
        if (wifiBox) {
            const auto &wifi = *m_screen->wifiListView();
            EXPECT_EQ(keysOf(wifi), row.wifiKeys);
            const auto manager = KRWiFiManager::sharedManager();
            EXPECT_EQ(valueOf(wifi, "ACTIVE"), row.wifi == WiFi::On ? "YES" : "NO");
            EXPECT_EQ(valueOf(wifi, "INTERFACE"), WiFiName);
            EXPECT_EQ(valueOf(wifi, "MAC"), "F0:DE:F1:12:34:AB");
            if (row.wifi == WiFi::On) {
                EXPECT_EQ(valueOf(wifi, "SSID"), "Harbour");
                EXPECT_EQ(valueOf(wifi, "BSSID"), "A4:91:B1:00:FE:0C");
                EXPECT_EQ(valueOf(wifi, "IP"), "198.51.100.10");
                // The address and mask come from en1's real link, but the default route leaves
                // through en0, so there is no gateway to show.
                EXPECT_EQ(valueOf(wifi, "GATEWAY"), "---");
                EXPECT_EQ(valueOf(wifi, "MASK"), "255.255.255.0");
                // Security and channel are compared with the manager's own text; this checks that
                // the row shows that text, not how it is worded.
                EXPECT_EQ(valueOf(wifi, "SECURITY"), manager->security());
                EXPECT_EQ(valueOf(wifi, "CHANNEL"), manager->wlanChannel());
                EXPECT_EQ(valueOf(wifi, "RSSI"), "-61 dBm");
                EXPECT_EQ(valueOf(wifi, "Tx RATE"), "866.7 Mbps");
            }
        } else {
            EXPECT_EQ(keysOf(box(WiFiName)).front(), "ACTIVE");
            EXPECT_EQ(valueOf(box(WiFiName), "TYPE"), "Ethernet");
        }
    }
}

// Checks the interface boxes one by one, with Wi-Fi absent so that en1 is shown as an ordinary
// link too.
TEST_F(NetworkInfoTest, InterfaceBoxesShowTheirLinksInOrder)
{
    setWiFi(WiFi::Absent);
    m_screen->refreshAction(nullptr);
    const std::vector<std::string> activeKeys = concat(
        {"ACTIVE", "IP", "GATEWAY", "MASK", "MTU", "INTERFACE", "TYPE", "MAC"}, TrafficKeys);
    // An inactive link has no IP, GATEWAY, MASK or MTU row at all, rather than rows with dashes.
    const std::vector<std::string> inactiveKeys
        = concat({"ACTIVE", "INTERFACE", "TYPE", "MAC"}, TrafficKeys);
    const auto manager = KRInterfaceManager::sharedManager();
    struct Row
    {
        const char *name;
        std::vector<std::string> keys;
        const char *ip;
        const char *gateway;
        const char *icon;
    };
    const Row rows[] = {
        {"en0", activeKeys, "192.0.2.10", "192.0.2.1", "EthernetIcon"},
        {"en1", activeKeys, "198.51.100.10", "---", "EthernetIcon"},
        {"bridge0", activeKeys, "203.0.113.1", "---", "BridgeIcon"},
        {"vth0", inactiveKeys, nullptr, nullptr, "EthernetIcon"},
        {"vth1", inactiveKeys, nullptr, nullptr, "EthernetIcon"},
    };
    // One Internet box and five links. The assertion also keeps the index i + 1 below within
    // range.
    ASSERT_EQ(m_screen->boxContainer()->boxViews().size(), 6u);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row &row = rows[i];
        SCOPED_TRACE(row.name);
        // Box 0 is the Internet box, so row i of the table belongs to box i + 1.
        const auto shown = m_screen->boxContainer()->boxViews()[i + 1];
        ASSERT_EQ(shown, m_screen->allListViews().at(row.name));
        const auto &view = box(row.name);
        const auto interface = manager->interfaceByName(std::string(row.name));
        ASSERT_TRUE(interface);
        EXPECT_EQ(keysOf(view), row.keys);
        EXPECT_EQ(view.headerImage().name(), row.icon);
        EXPECT_EQ(valueOf(view, "INTERFACE"), row.name);
        // The kernel picks the hardware addresses of these links, so the expected text is taken
        // from the manager and not written out.
        EXPECT_EQ(valueOf(view, "MAC"), interface->hwAddress().value_or("---"));
        const std::string dataOut
            = byteCountText(static_cast<std::int64_t>(interface->stats().sentBytes()));
        const std::string dataIn
            = byteCountText(static_cast<std::int64_t>(interface->stats().receivedBytes()));
        // A null address in the table marks an inactive link. An active one shows speed and total
        // in one row, as "--- | total", an inactive one the total alone.
        if (row.ip) {
            EXPECT_EQ(valueOf(view, "ACTIVE"), "YES");
            EXPECT_EQ(valueOf(view, "IP"), row.ip);
            EXPECT_EQ(valueOf(view, "GATEWAY"), row.gateway);
            EXPECT_EQ(valueOf(view, "MASK"), "255.255.255.0");
            EXPECT_EQ(valueOf(view, "MTU"), "1,500");
            // No tick has run yet on this new screen: no speed.
            EXPECT_EQ(valueOf(view, "SENT"), "--- | " + dataOut);
            EXPECT_EQ(valueOf(view, "RECEIVED"), "--- | " + dataIn);
        } else {
            EXPECT_EQ(valueOf(view, "ACTIVE"), "NO");
            EXPECT_EQ(valueOf(view, "SENT"), dataOut);
            EXPECT_EQ(valueOf(view, "RECEIVED"), dataIn);
        }
        EXPECT_EQ(valueOf(view, "PACKETS"),
                  "\u2B06 " + std::to_string(interface->stats().sentPackets()) + ", \u2B07 "
                      + std::to_string(interface->stats().receivedPackets()));
    }
}

// Follows the Internet box through losing the default route and getting it back, counting requests
// on the way.
TEST_F(NetworkInfoTest, TheInternetBoxWithAndWithoutADefaultRoute)
{
    // The servers depend on the machine, so their rows are derived: two servers give the keys DNS
    // 1 and DNS 2, none gives no such row.
    const auto dns = IPInfo::sharedInstance()->getDNSServers();
    std::vector<std::string> reachableKeys = {"STATUS", "ISP", "IP", "IPv6"};
    for (std::size_t i = 0; i < dns.size(); ++i)
        reachableKeys.push_back("DNS " + std::to_string(i + 1));
    reachableKeys = concat(reachableKeys, TrafficKeys);

    // Reachable: the lookups of the first rebuild filled the rows by key.
    EXPECT_EQ(keysOf(internet()), reachableKeys);
    EXPECT_EQ(valueOf(internet(), "STATUS"), "Reachable");
    EXPECT_EQ(valueOf(internet(), "ISP"), Provider);
    EXPECT_EQ(valueOf(internet(), "IP"), PublicIPv4);
    EXPECT_EQ(valueOf(internet(), "IPv6"), PublicIPv6);
    for (std::size_t i = 0; i < dns.size(); ++i)
        EXPECT_EQ(valueOf(internet(), "DNS " + std::to_string(i + 1)), dns[i]);

    // Counted once the first lookups are done, so any increase up to the check below would be a
    // lookup made while unreachable.
    const std::size_t requests = services().requestCount();
    setReachable(false);
    // Unreachable, the box keeps only STATUS and the traffic rows; provider, addresses and DNS
    // servers are left out.
    EXPECT_EQ(keysOf(internet()), concat({"STATUS"}, TrafficKeys));
    EXPECT_EQ(valueOf(internet(), "STATUS"), "Not Reachable");
    // en0 had its gateway from the default route, so its box loses it in the same rebuild.
    EXPECT_EQ(valueOf(box("en0"), "GATEWAY"), "---");
    m_screen->refreshAction(nullptr);
    m_screen->autoupdate();
    // A request wrongly started by the refresh or the update above gets this time to reach the
    // server and be counted.
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(services().requestCount(), requests) << "no lookup while unreachable";

    // Back: the notification's rebuild looks the addresses up at once, and
    // the cached values show meanwhile.
    setReachable(true);
    EXPECT_EQ(keysOf(internet()), reachableKeys);
    EXPECT_EQ(valueOf(internet(), "IP"), PublicIPv4);
    ASSERT_TRUE(waitForLookups());
    // One request for each of the three kinds. The check allows more, since a further rebuild may
    // have asked again.
    EXPECT_GE(services().requestCount(), requests + 3);
}

// An update by the timer's path sends nothing while the network has stayed reachable; a refresh by
// the user asks for each of the three kinds exactly once.
TEST_F(NetworkInfoTest, PeriodicRebuildsLookUpOnlyWhenReachabilityCameBack)
{
    const std::size_t requests = services().requestCount();
    m_screen->autoupdate();
    ASSERT_TRUE(waitForLookups());
    EXPECT_EQ(services().requestCount(), requests);
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    EXPECT_EQ(services().requestCount(), requests + 3);
}

// Answers are matched to rows by key and not by position. In the short unreachable box, positions
// 1 to 3 hold SENT, RECEIVED and PACKETS, which a write by position would overwrite.
TEST_F(NetworkInfoTest, LookupRepliesWriteRowsByKeyOnly)
{
    setReachable(false);
    const auto before = internet().rows();
    // Replies that arrive after a rebuild made while unreachable: the box has
    // no ISP, IP or IPv6 rows, and its SENT, RECEIVED, PACKETS stay.
    m_screen->updateAsyncInfos();
    ASSERT_TRUE(waitForLookups());
    const auto after = internet().rows();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i]->key(), before[i]->key());
        EXPECT_EQ(after[i]->value(), before[i]->value());
    }
    // The answers are still cached although no row could take them, ready for the next rebuild
    // that has such rows.
    EXPECT_EQ(m_screen->infoCache().at("internet.ip"), PublicIPv4);
    EXPECT_EQ(m_screen->infoCache().at("internet.isp"), Provider);
    setReachable(true);
    ASSERT_TRUE(waitForLookups());
}

// Walks through the whole life of a retry: scheduled, not doubled, growing, reset by a success and
// cancelled by hiding the screen.
TEST_F(NetworkInfoTest, FailedLookupsClearTheCacheAndRetryWithGrowingDelays)
{
    EXPECT_TRUE(m_retryDelays.empty());
    services().setIPv4Status(500);
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    // A failure removes the cached address, so a rebuild cannot go on showing an old one.
    EXPECT_EQ(m_screen->infoCache().count("internet.ip"), 0u);
    EXPECT_EQ(m_retryDelays, (std::vector<double> {1.0}));

    // A refresh while that retry waits fails too, but adds no second retry.
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    EXPECT_EQ(m_retryDelays, (std::vector<double> {1.0}));
    EXPECT_TRUE(m_screen->retryPending());

    // After the first delay of 1 s each further failure doubles it: 2, 4, 8, 16. The next doubling
    // would give 32 but is held at 30, and the second 30 shows that it stays there.
    for (double next : {2.0, 4.0, 8.0, 16.0, 30.0, 30.0}) {
        // A copy, because the failure that follows appends the next retry to the list, and growing
        // the list may move the stored functions.
        auto work = m_retries.back();
        work();
        EXPECT_TRUE(lookupsRunning());
        ASSERT_TRUE(waitForLookups());
        EXPECT_EQ(m_retryDelays.back(), next);
    }
    // Success resets the count: the next failure waits 1 s again.
    services().setIPv4Status(200);
    m_retries.back()();
    ASSERT_TRUE(waitForLookups());
    // The retry that succeeds clears both the count and the pending mark, so the screen is back
    // where it started.
    EXPECT_EQ(m_screen->asyncInfosRetries(), 0);
    EXPECT_FALSE(m_screen->retryPending());
    EXPECT_EQ(m_screen->infoCache().at("internet.ip"), PublicIPv4);
    // The list still holds the earlier delays, so the next failure is recognised by exactly one
    // more entry.
    const std::size_t scheduled = m_retryDelays.size();
    services().setIPv4Status(500);
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    ASSERT_EQ(m_retryDelays.size(), scheduled + 1);
    EXPECT_EQ(m_retryDelays.back(), 1.0);

    // Hiding the screen cancels the pending retry: firing it does nothing.
    select(TabID::Ping);
    EXPECT_FALSE(m_screen->retryPending());
    const std::size_t requests = services().requestCount();
    // The fixture still holds the cancelled function, so the test can call it as a late timer
    // would. Neither a request nor a running lookup may follow.
    m_retries.back()();
    pf::runMainLoopFor(0.2);
    EXPECT_EQ(services().requestCount(), requests);
    EXPECT_FALSE(lookupsRunning());
}

// While the network is unreachable a failed lookup is no reason to try again: no retry is
// scheduled and the count does not move.
TEST_F(NetworkInfoTest, AFailureWhileUnreachableSchedulesNothing)
{
    services().setIPv4Status(500);
    setReachable(false);
    const auto retries = m_screen->asyncInfosRetries();
    // Called directly because refreshAction makes no lookup while unreachable, and a lookup that
    // fails is needed here.
    m_screen->updateAsyncInfos();
    ASSERT_TRUE(waitForLookups());
    EXPECT_TRUE(m_retryDelays.empty());
    EXPECT_EQ(m_screen->asyncInfosRetries(), retries);
    // A failed IPv6 lookup is cached as "N/A", a failed provider dropped.
    setReachable(true);
    ASSERT_TRUE(waitForLookups());
}

// Two rounds of lookups overlap, and the older answers arrive last. The address and the provider
// of the newer round must stand, in the rows as in the cache.
TEST_F(NetworkInfoTest, AnAnswerToAnOlderLookupNeverUndoesANewerOne)
{
    constexpr double OlderAnswersDelay = 1.5;
    // Loopback answers take milliseconds; a later one changes nothing here.
    constexpr double ArrivalMargin = 2.0;
    // The older lookups' answers wait at the server; the newer ones come at once.
    services().setIPv4Answer(200, R"({"ip": "192.0.2.101"})");
    services().setProvider("Older Networks");
    services().setDelay(OlderAnswersDelay);
    const std::size_t requests = services().ipv4RequestCount();
    m_screen->refreshAction(nullptr);
    // The older requests have to be at the server before the answers change below; otherwise they
    // could be given the newer texts and nothing would be out of order.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return services().ipv4RequestCount() >= requests + 2; },
                                     WaitSeconds));
    services().setDelay(0.0);
    services().setIPv4Answer(200, R"({"ip": "192.0.2.102"})");
    services().setProvider("Newer Networks");

    // A reachability report rebuilds the screen, which looks up again.
    pf::NotificationCenter::defaultCenter().post(IPInfoDidChangeNotification,
                                                 kIPInfoReachabilityStatusChange);
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] {
            // Both values come while the older answers are still held back for 1.5 s. That
            // lookupsRunning() is already false shows that a superseded lookup no longer counts as
            // running.
            return !lookupsRunning() && valueOf(internet(), "IP") == "192.0.2.102"
                && valueOf(internet(), "ISP") == "Newer Networks";
        },
        WaitSeconds));
    auto refresh = pfui::make<pfui::MenuItem>("Refresh", "refreshAction:", "r");
    EXPECT_TRUE(m_screen->validateMenuItem(refresh));

    // Then the older answers arrive, and change nothing.
    pf::runMainLoopUntil(
        [&] {
            // Comes true only if an older answer changed a row, so in a passing run the wait uses
            // its full 1.5 + 2.0 = 3.5 s. Its result is not checked; the comparisons below decide.
            return valueOf(internet(), "IP") != "192.0.2.102"
                || valueOf(internet(), "ISP") != "Newer Networks";
        },
        OlderAnswersDelay + ArrivalMargin);
    EXPECT_EQ(valueOf(internet(), "IP"), "192.0.2.102");
    EXPECT_EQ(valueOf(internet(), "ISP"), "Newer Networks");
    EXPECT_EQ(m_screen->infoCache().at("internet.ip"), "192.0.2.102");
    EXPECT_EQ(m_screen->infoCache().at("internet.isp"), "Newer Networks");
    // The late answers must not disturb the state of the lookups either: none is running and
    // Refresh stays enabled.
    EXPECT_FALSE(lookupsRunning());
    EXPECT_TRUE(m_screen->validateMenuItem(refresh));
}

// Many reachability reports while the first answers are held back must not each start a lookup.
// For each kind one follow-up after the running lookup is enough, because it starts after the last
// report.
TEST_F(NetworkInfoTest, AFlappingLinkLooksUpEachKindOnceMoreAfterTheRunningLookup)
{
    constexpr int Reports = 50;
    constexpr double HeldAnswersDelay = 1.0;
    // Lookups asked for too many would show up within this.
    constexpr double LateRequestMargin = 0.5;

    const auto flap = services().flapLink(Reports, HeldAnswersDelay, WaitSeconds);
    // Without the first lookups under way there would be nothing for the reports to pile up
    // behind, and the counts below would mean nothing.
    ASSERT_TRUE(flap.firstLookupsAsked);

    // The first answers are held for 1 s and the follow-ups start only after them, so the limit is
    // that delay plus the usual wait.
    EXPECT_TRUE(pf::runMainLoopUntil(
        [&] {
            return !lookupsRunning() && valueOf(internet(), "IP") == "192.0.2.102"
                && valueOf(internet(), "ISP") == "Newer Networks";
        },
        HeldAnswersDelay + WaitSeconds));
    // Waits for late requests before counting, since one too many would come only after the
    // expected two. The counts are kept per kind, so the message can name the kind that is wrong.
    for (const auto &[kind, count] : services().requestsSettledAt(flap.asked, 2, LateRequestMargin))
        EXPECT_EQ(count, 2u) << kind << ": the first lookup and one follow-up";
    EXPECT_EQ(valueOf(internet(), "IP"), "192.0.2.102");
    EXPECT_EQ(valueOf(internet(), "ISP"), "Newer Networks");
    EXPECT_EQ(valueOf(internet(), "IPv6"), PublicIPv6);
    EXPECT_FALSE(lookupsRunning());
}

// An answer with status 200 is not yet a success: its text has to be an address of the family
// asked for, or it is treated like a failed request.
TEST_F(NetworkInfoTest, AnswersThatAreNoAddressOfTheFamilyAreFailures)
{
    struct Case
    {
        const char *what;
        const char *ipv4Body;
        const char *ipv6Address;
    };
    // In the second case both texts are valid addresses, but an IPv6 one answers the IPv4 lookup
    // and the reverse, so a check for any address at all would let them pass.
    const Case cases[] = {
        {"empty texts", R"({"ip": ""})", ""},
        {"each the other family's address", R"({"ip": "2001:db8::7"})", "198.51.100.7"},
        {"text that is no address", R"({"ip": "<b>hello</b>"})", "hello"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        services().setIPv4Answer(200, c.ipv4Body);
        services().setIPv6Address(c.ipv6Address);
        m_screen->refreshAction(nullptr);
        ASSERT_TRUE(waitForLookups());
        // The two families record a failure differently: the IPv4 entry is removed, the IPv6 entry
        // becomes "N/A".
        EXPECT_EQ(m_screen->infoCache().count("internet.ip"), 0u);
        EXPECT_EQ(m_screen->infoCache().at("internet.ipv6"), "N/A");
        EXPECT_TRUE(m_screen->retryPending()) << "a failure, retried";
        // Stays at 1 through the three cases because the first failure's retry is never fired, and
        // a failure adds none while one is pending. That is also why a single delay is expected
        // after the loop.
        EXPECT_EQ(m_screen->asyncInfosRetries(), 1) << "not reset as by a success";
    }
    EXPECT_EQ(m_retryDelays, (std::vector<double> {1.0}));
    // Blanks around an address are no fault of it.
    services().setIPv4Answer(200, R"({"ip": " 203.0.113.9\n"})");
    services().setIPv6Address(" 2001:db8::9 ");
    // Fires the one pending retry. In the raw string the backslash and n are JSON's escape, so the
    // decoded address ends in a real line break, and the stored text must have lost it along with
    // the blanks.
    m_retries.back()();
    ASSERT_TRUE(waitForLookups());
    EXPECT_EQ(m_screen->infoCache().at("internet.ip"), "203.0.113.9");
    EXPECT_EQ(m_screen->infoCache().at("internet.ipv6"), "2001:db8::9");
    EXPECT_EQ(m_screen->asyncInfosRetries(), 0);
}

// The refresh menu item, the button and the logo's motion all show the same fact, whether lookups
// are running, and must change together.
TEST_F(NetworkInfoTest, TheIndicatorAndTheMenuFollowTheLookups)
{
    auto refresh = pfui::make<pfui::MenuItem>("Refresh", "refreshAction:", "r");
    auto stop = pfui::make<pfui::MenuItem>("Stop", "stopAction:", ".");
    EXPECT_TRUE(m_screen->validateMenuItem(refresh));
    // Stop is refused when idle and also during a lookup, as the same check below shows.
    EXPECT_FALSE(m_screen->validateMenuItem(stop));
    EXPECT_TRUE(m_screen->refreshBarButton()->isEnabled());
    EXPECT_FALSE(m_screen->logoView()->isStarted());

    services().setDelay(0.3);
    m_screen->refreshAction(nullptr);
    // No main loop has run since the refresh, so these checks show that the state changes within
    // the call itself.
    EXPECT_FALSE(m_screen->validateMenuItem(refresh));
    EXPECT_FALSE(m_screen->validateMenuItem(stop));
    EXPECT_FALSE(m_screen->refreshBarButton()->isEnabled());
    EXPECT_TRUE(m_screen->logoView()->isStarted());
    // The menu asks the screen by name, through the application delegate.
    const auto answer
        = m_screen->perform("validateMenuItem:", {std::shared_ptr<pfui::Object>(refresh)});
    // The reply is an optional: empty would mean the screen did not answer that name. The value
    // inside must be a bool, or the cast below throws.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(std::any_cast<bool>(*answer));

    ASSERT_TRUE(waitForLookups());
    EXPECT_TRUE(m_screen->validateMenuItem(refresh));
    EXPECT_TRUE(m_screen->refreshBarButton()->isEnabled());
    EXPECT_FALSE(m_screen->logoView()->isStarted());
}

// A tick rewrites the traffic rows of active links with a speed in front of the total and leaves
// those of inactive links alone.
TEST_F(NetworkInfoTest, TicksWriteSpeedsOfActiveInterfacesOnly)
{
    setWiFi(WiFi::Absent);
    m_screen->refreshAction(nullptr);
    const std::string inactiveSent = valueOf(box("vth0"), "SENT");
    // The total is read from the cache, where the rebuild left it, because a tick renews only the
    // speed and joins it with this stored text.
    const std::string total = m_screen->infoCache().at("en0.data.out");

    // Before the monitor's first sample every speed reads as zero.
    m_screen->speedMonitorUpdate();
    // The first tick replaces the "---" of a new box with a zero speed, so the row now reads as
    // zero per second, a bar and the total.
    EXPECT_EQ(valueOf(box("en0"), "SENT"), byteCountText(0) + "/s | " + total);
    EXPECT_EQ(valueOf(box("vth0"), "SENT"), inactiveSent);

    // Traffic out of en0 shows as a speed at the next tick after a sample.
    std::optional<KRInterfaceStats> changes;
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] {
            // Sent again at each check, since a sample may fall before or between the datagrams.
            // One round carries 20 x 1,400 = 28,000 bytes of payload, well above the 2,048 asked
            // for.
            sendThroughEn0(20);
            changes = m_screen->speedMonitor()->changesForInterface("en0");
            return changes && changes->sentBytes() > 2048;
        },
        WaitSeconds));
    m_screen->speedMonitorUpdate();
    // The total is that of the last rebuild (the 5-s timer may have run).
    const std::string latestTotal = m_screen->infoCache().at("en0.data.out");
    const std::string sent = valueOf(box("en0"), "SENT");
    EXPECT_EQ(sent,
              byteCountText(static_cast<std::int64_t>(changes->sentBytes())) + "/s | "
                  + latestTotal);
    // Looks only at the part before the bar. Without this the comparison above would also hold for
    // a speed of zero.
    EXPECT_NE(sent.substr(0, sent.find(" | ")), byteCountText(0) + "/s");
    EXPECT_EQ(valueOf(box("vth0"), "SENT"), inactiveSent);
}

// Hiding has to stop both timers, the speed monitor and the notifications; showing starts them
// again and rebuilds without waiting for the next tick.
TEST_F(NetworkInfoTest, HidingStopsEverythingAndShowingRebuildsAtOnce)
{
    // The pointer is tested first because hiding drops the timers altogether, after which there is
    // no object to ask.
    EXPECT_TRUE(m_screen->autoUpdateTimer() && m_screen->autoUpdateTimer()->isValid());
    EXPECT_TRUE(m_screen->speedMonitorTimer() && m_screen->speedMonitorTimer()->isValid());
    EXPECT_TRUE(m_screen->speedMonitor()->active());
    EXPECT_TRUE(m_screen->observingNotifications());
    // Two rhythms: the rebuild of the boxes every 5 s, the speeds in the existing rows every
    // second.
    EXPECT_EQ(m_screen->autoUpdateTimer()->interval(), 5.0);
    EXPECT_EQ(m_screen->speedMonitorTimer()->interval(), 1.0);

    select(TabID::Ping);
    EXPECT_FALSE(m_screen->autoUpdateTimer());
    EXPECT_FALSE(m_screen->speedMonitorTimer());
    EXPECT_FALSE(m_screen->speedMonitor()->active());
    EXPECT_FALSE(m_screen->observingNotifications());
    // A Wi-Fi change while hidden does not rebuild.
    setWiFi(WiFi::Off);
    pf::NotificationCenter::defaultCenter().post(KRWiFiManagerHasChangesNotification);
    settle();
    // The box still shows the state from before hiding, although the device has been switched off
    // and the change announced.
    EXPECT_EQ(valueOf(*m_screen->wifiListView(), "ACTIVE"), "YES");

    select(TabID::NetworkInfo);
    // Read right after the tab switch, well within the 5 s of the timer, so it is the showing
    // itself that rebuilt the box.
    EXPECT_EQ(valueOf(*m_screen->wifiListView(), "ACTIVE"), "NO");
    EXPECT_TRUE(m_screen->autoUpdateTimer() && m_screen->autoUpdateTimer()->isValid());
    EXPECT_TRUE(m_screen->speedMonitor()->active());
    EXPECT_TRUE(m_screen->observingNotifications());
    ASSERT_TRUE(waitForLookups());
}

// A notification may be posted from any thread, but views belong to the main one, so the rebuild
// has to be handed over.
TEST_F(NetworkInfoTest, AWiFiChangePostedOnAnotherThreadRebuildsOnTheMainThread)
{
    setWiFi(WiFi::Off);
    std::thread poster(
        [] { pf::NotificationCenter::defaultCenter().post(KRWiFiManagerHasChangesNotification); });
    // Joined before the check, so the post has certainly ended and an unchanged box cannot be due
    // to a thread that had not run yet.
    poster.join();
    // Nothing ran on the posting thread; the main queue rebuilds.
    EXPECT_EQ(valueOf(*m_screen->wifiListView(), "ACTIVE"), "YES");
    ASSERT_TRUE(pf::runMainLoopUntil(
        [&] { return valueOf(*m_screen->wifiListView(), "ACTIVE") == "NO"; }, WaitSeconds));
    EXPECT_EQ(keysOf(*m_screen->wifiListView()),
              concat({"ACTIVE", "INTERFACE", "MAC"}, TrafficKeys));
}

// A periodic update notices that links were added or removed. Views for extra links are created on
// demand and kept afterwards for later use.
TEST_F(NetworkInfoTest, APeriodicRebuildFollowsTheLinkCountAndThePoolOnlyGrows)
{
    setWiFi(WiFi::Absent);
    m_screen->refreshAction(nullptr);
    ASSERT_EQ(m_screen->boxContainer()->boxViews().size(), 6u);
    const std::size_t pool = m_screen->otherListViews().size();
    // A veth pair adds two links at once, hence 6 + 2 = 8 boxes and a pool larger by two.
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3"}));
    m_screen->autoupdate();
    EXPECT_EQ(m_screen->boxContainer()->boxViews().size(), 8u);
    EXPECT_EQ(m_screen->otherListViews().size(), pool + 2);
    m_screen->refreshAction(nullptr);
    EXPECT_EQ(m_screen->boxContainer()->boxViews().size(), 8u);

    // Deleting one end removes its peer too, so the count falls back to 6. The pool keeps its two
    // extra views, as the last comparison shows.
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
    m_screen->autoupdate();
    EXPECT_EQ(m_screen->boxContainer()->boxViews().size(), 6u);
    m_screen->refreshAction(nullptr);
    EXPECT_EQ(titlesOf(*m_screen->boxContainer()).size(), 6u);
    EXPECT_EQ(m_screen->otherListViews().size(), pool + 2);
    ASSERT_TRUE(waitForLookups());
}

// Links that go and come while the screen is open show at the next 5-s
// rebuild as they are: each listed link in one box of its own, in order,
// with its own rows, laid out to its full height.
TEST_F(NetworkInfoTest, APeriodicRebuildShowsTheLinksAsTheyAreNow)
{
    // Makes en1 an ordinary link, so every box after the Internet box has the rows of an interface
    // box and can be checked the same way.
    setWiFi(WiFi::Absent);
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    const auto manager = KRInterfaceManager::sharedManager();
    // One change to the links: the commands to run, then a link that must have no box afterwards
    // and one that must have exactly one, null where there is none.
    struct Step
    {
        const char *what;
        std::vector<std::string> commands;
        const char *gone;
        const char *come;
    };
    // The last step leaves the links as the fixture made them.
    const Step steps[] = {
        {"an inactive pair goes", {"link del vth0"}, "vth1", nullptr},
        {"an active link comes",
         {"link add br1 type bridge", "link set br1 up", "addr add 198.18.0.1/24 dev br1"},
         nullptr,
         "br1"},
        {"one link goes, an inactive pair comes",
         {"link del br1", "link add vth0 type veth peer name vth1"},
         "br1",
         "vth1"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(environment->ns().setUp(step.commands));
        // Only the periodic update is used here, never a refresh, so it alone has to find out
        // which links are there.
        m_screen->autoupdate();
        m_window->contentView()->layoutSubtreeIfNeeded();

        std::vector<std::string> expectedNames, expectedTitles;
        for (const auto &interface : manager->sortedInterfaces()) {
            expectedNames.push_back(interface->bsdName().value_or(""));
            // A link without a display name is expected under its system name.
            expectedTitles.push_back(interface->displayName().value_or(expectedNames.back()));
        }
        const auto container = m_screen->boxContainer();
        const auto shown = container->boxViews();
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), m_screen->internetListView());
        std::vector<std::string> names, titles;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            const auto view = std::dynamic_pointer_cast<LMListBoxView>(shown[i]);
            // Recorded and skipped instead of stopping the test, so that one wrong box does not
            // hide the state of the others.
            if (!view) {
                ADD_FAILURE() << "box " << i << " is no list";
                continue;
            }
            const std::string name = valueOf(*view, "INTERFACE");
            SCOPED_TRACE("box " + std::to_string(i) + ": " + name);
            names.push_back(name);
            titles.push_back(view->title());
            const auto interface = manager->interfaceByName(name);
            if (!interface) {
                ADD_FAILURE() << "a link no longer listed";
                continue;
            }
            const auto listed = m_screen->allListViews().find(name);
            // The map and the container must agree on the view. A view reused for another link but
            // still listed under its old name would fail here.
            EXPECT_TRUE(listed != m_screen->allListViews().end() && listed->second == view);
            EXPECT_EQ(valueOf(*view, "ACTIVE"), interface->active() ? "YES" : "NO");
            EXPECT_EQ(valueOf(*view, "MAC"), interface->hwAddress().value_or("---"));
            EXPECT_EQ(view->superview(), container);
            // A view that took over a longer row list has to grow with it; a frame lower than its
            // content would cut off the last rows.
            EXPECT_GE(view->frame().height(), view->lmIntrinsicContentSize().height()) << "clipped";
        }
        EXPECT_EQ(names, expectedNames);
        EXPECT_EQ(titles, expectedTitles);
        // A set drops duplicates, so equal sizes mean that no view is placed twice in the
        // container.
        EXPECT_EQ(std::set(shown.begin(), shown.end()).size(), shown.size());
        if (step.gone) {
            EXPECT_EQ(std::count(names.begin(), names.end(), step.gone), 0);
        }
        if (step.come) {
            EXPECT_EQ(std::count(names.begin(), names.end(), step.come), 1);
        }
    }
    // With the same links the list and its layout are left alone.
    const auto before = m_screen->boxContainer()->boxViews();
    // Finishes any layout still due, so that the mark checked below can come only from the update
    // after it.
    m_window->contentView()->layoutSubtreeIfNeeded();
    m_screen->autoupdate();
    EXPECT_FALSE(m_screen->boxContainer()->needsLayout());
    EXPECT_EQ(m_screen->boxContainer()->boxViews(), before);
    ASSERT_TRUE(waitForLookups());
}

// A link may have the very name under which the screen files its Internet box. The two must not
// replace each other in the maps.
TEST_F(NetworkInfoTest, ALinkNamedLikeTheInternetBoxsKeyKeepsABoxOfItsOwn)
{
    setWiFi(WiFi::Absent);
    const std::string name = NetworkInfoViewController::IP_LIST_VIEW;
    std::string failure;
    ASSERT_TRUE(
        environment->ns().setUp({"link add " + name + " type veth peer name inet1"}, &failure))
        << failure;
    m_screen->refreshAction(nullptr);
    ASSERT_TRUE(waitForLookups());
    // A second rebuild, because the first one started from maps without the clash and this one
    // finds both entries already there.
    m_screen->refreshAction(nullptr);
    EXPECT_EQ(m_screen->allListViews().at(name), m_screen->internetListView());
    EXPECT_EQ(valueOf(internet(), "STATUS"), "Reachable");
    // For a name that clashes, interfaceKey gives a different key, and the link's box and its
    // active flag are both filed under it.
    const std::string key = NetworkInfoViewController::interfaceKey(name);
    ASSERT_EQ(m_screen->allListViews().count(key), 1u);
    EXPECT_EQ(valueOf(box(key), "INTERFACE"), name);
    // The new link was never set up and is inactive, while the Internet entry is active, so the
    // two flags would differ visibly if they were mixed up.
    EXPECT_EQ(m_screen->activeIterfaces().at(key), false);
    EXPECT_EQ(m_screen->activeIterfaces().at(name), true);
    // Both boxes are shown, the Internet box first.
    const auto &shown = m_screen->boxContainer()->boxViews();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), m_screen->internetListView());
    EXPECT_NE(std::find(shown.begin(), shown.end(), m_screen->allListViews().at(key)), shown.end());
    // The namespace outlives the test, and later tests count boxes, so the pair is removed again.
    ASSERT_TRUE(environment->ns().setUp({"link del " + name}));
}

// Checks how the header icon is chosen, first by type and then by display name. It does not use
// the fixture, so it runs even where no namespace can be made.
TEST(NetworkInfoIcons, HeaderIconsFollowTypeThenDisplayName)
{
    setUpProgramForTests();
    // The text below names its classes as strings, so they have to be registered before the screen
    // is created from it.
    registerAppInterfaceClasses();
    pf::OptError error;
    auto file = pfui::InterfaceFile::fromText(
        "Icons",
        R"({"initialObject": "Screen", "objects": [{"name": "Screen",
            "class": "NetworkInfoViewController",
            "outlets": {"logoView": "Logo", "boxContainer": "Boxes", "refreshBarButton": "Button"},
            "view": {"name": "Root", "class": "LMView", "subviews": [
              {"name": "Logo", "class": "LMLogoView"}, {"name": "Boxes", "class": "LMBoxViewContainer"},
              {"name": "Button", "class": "LMBarButton"}]}}]})",
        error);
    ASSERT_TRUE(file) << error->localizedDescription();
    auto screen = file->instantiateAs<NetworkInfoViewController>("Screen", error);
    ASSERT_TRUE(screen) << error->localizedDescription();
    struct Row
    {
        pf::str::OptString type;
        pf::str::OptString displayName;
        const char *icon;
    };
    // Matching by name ignores case, as "My bridge" and "THUNDERBOLT 1" show. "Thunderbolt Bridge"
    // gets the bridge icon when the type says Bridge, but the Thunderbolt icon without a type, as
    // that name rule comes before the one for bridges. An empty type counts as none, and when no
    // rule fits the Ethernet icon remains.
    const Row rows[] = {
        {"Bridge", "Ethernet Bridge", "BridgeIcon"},
        {"Bluetooth", std::nullopt, "BluetoothIcon"},
        {"IEEE80211", "AirPort", "WiFiIcon"},
        // The type rules come first.
        {"Bridge", "Thunderbolt Bridge", "BridgeIcon"},
        // No type: the name rules, in their order.
        {std::nullopt, "Thunderbolt Bridge", "ThunderboltIcon"},
        {"", "Bluetooth PAN", "BluetoothIcon"},
        {std::nullopt, "My bridge", "BridgeIcon"},
        // A type no rule names falls through to the name.
        {"Ethernet", "THUNDERBOLT 1", "ThunderboltIcon"},
        {"Ethernet", "Virtual Ethernet", "EthernetIcon"},
        {std::nullopt, std::nullopt, "EthernetIcon"},
    };
    for (const Row &row : rows) {
        // A bare object with just a type and a display name is enough here, so the choice does not
        // depend on the links the machine has.
        KRInterface interface;
        interface.setType(row.type);
        interface.setDisplayName(row.displayName);
        SCOPED_TRACE(row.type.value_or("<none>") + " / " + row.displayName.value_or("<none>"));
        EXPECT_EQ(screen->headerImageForInterface(interface).name(), row.icon);
    }
}

} // namespace
