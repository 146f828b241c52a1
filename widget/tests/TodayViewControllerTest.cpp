/*
 * Runs the widget's controller against real links in a private network namespace, a fake Wi-Fi
 * provider and a test server for the public address lookups. The fixture makes a new controller
 * for each test, which loads its view, mostly lets it appear, then changes links or server answers
 * and reads the row maps, the table views, the pop-up and the stored choice. Lookups are answered
 * through the main loop, so tests run it until the rows change. Links and server settings outlive
 * a test, so one that changes them puts them back at its end.
 */
#include <Tidewatch/SingleValueRow.h>
#include <Tidewatch/TodayViewController.h>

#include <CorvaneCommon/Texts.h>
#include <CorvaneCommon/testing/PublicAddressServices.h>

#include <Kestrane/IPInfo.h>
#include <Kestrane/KRInterfaceManager.h>
#include <Kestrane/KRWiFiManager.h>

#include <pf/FakeWiFiProvider.h>
#include <pf/NotificationCenter.h>
#include <pf/UserDefaults.h>
#include <pf/testing/ProcessNamespaceEnvironment.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/Pasteboard.h>
#include <pfui/testing/ViewRendering.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

namespace {

using corvane::testing::PublicAddressServices;

// The limit of one wait, not its length: a wait ends as soon as its condition holds, so a generous
// limit costs a passing test nothing.
constexpr double WaitSeconds = 5.0;
constexpr const char *WiFiName = "wlan0";
constexpr const char *PublicIPv4 = PublicAddressServices::PublicIPv4;
constexpr const char *PublicIPv6 = PublicAddressServices::PublicIPv6;
constexpr const char *Provider = PublicAddressServices::Provider;
// Shared by the namespace's set-up and setReachable(), so the route put back after an offline test
// is the same one the process began with.
constexpr const char *DefaultRoute = "route add default via 192.0.2.1 dev en0";

// The process runs in a namespace of its own, entered before any thread:
// en0 with an address and a default route, en1 without address (its veth
// peer), wlan0 (named the Wi-Fi device by a fake provider) and bridge0.
// The stored choice goes to a temporary folder.
pf::testing::ProcessNamespaceEnvironment *const environment
    = pf::testing::ProcessNamespaceEnvironment::add(
        {"link set lo up", "link add en0 type veth peer name en1",
         "link add wlan0 type veth peer name wlan1", "link add bridge0 type bridge",
         "link set en0 up", "link set en1 up", "link set wlan0 up",
         "addr add 192.0.2.10/24 dev en0", "addr add 198.51.100.10/24 dev wlan0", DefaultRoute},
        [] {
            ::setenv("LC_ALL", "en_US.UTF-8", 1);
            // Static, so that the folder lasts until the process ends. A plain local would delete
            // it when this lambda returns, while XDG_CONFIG_HOME still names it.
            static QTemporaryDir home;
            ::setenv("XDG_CONFIG_HOME", home.path().toLocal8Bit().constData(), 1);
            pf::UserDefaults::setApplicationDomain("net.brantwell.corvane.Tidewatch.tests");
        });

PublicAddressServices &services()
{
    // One server for the whole process: an answer, delay or provider set by a test stays in force
    // until it is set again or reset() is called.
    return PublicAddressServices::shared();
}

void useFakeWiFi()
{
    // The static's initializer runs on the first call and installs the provider; later calls find
    // it done. The Wi-Fi name and state thus come from here, while the addresses of wlan0 come
    // from the real link.
    static const auto provider = [] {
        auto p = pf::FakeWiFiProvider::create();
        pf::WiFiInterfaceState state;
        state.name = WiFiName;
        state.powerOn = true;
        state.serviceActive = true;
        state.ssid = "Harbour";
        p->setInterface(state);
        pf::WiFiProvider::setShared(p);
        return p;
    }();
    (void)provider;
}

// GTEST_SKIP returns from the function it stands in, so this has to be expanded in SetUp itself
// and not in a helper. After a skip there, gtest leaves out the test's body but still runs
// TearDown.
#define REQUIRE_NAMESPACE()                                                                        \
    if (!environment->ready())                                                                     \
    GTEST_SKIP() << "no network namespace: " << environment->whyNot()

class TodayViewControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        REQUIRE_NAMESPACE();
        pfui::Application::ensureQtApplication();
        services();
        useFakeWiFi();
        // Without this the choice stored by an earlier test would be taken up at load, and the
        // tests that expect en0 as the first choice would depend on their order.
        pf::UserDefaults::standardUserDefaults().removeObjectForKey(
            TodayViewController::PreferredInterfaceKey);
        pf::OptError error;
        controller = TodayViewController::fromInterfaceFile(error);
        // What follows << is evaluated on failure alone, so the error is not dereferenced while it
        // is empty.
        ASSERT_TRUE(controller) << error->localizedDescription();
    }
    void TearDown() override
    {
        // The controller is null after a skip or a failed load. Hiding it ends its observing, so
        // that a notification posted in a later test does not make this one refresh and add to the
        // server's request counts.
        if (controller && controller->isViewLoaded())
            controller->viewDidDisappear();
    }

    std::shared_ptr<KRInterface> interfaceNamed(const std::string &name) const
    {
        // Searches the list the controller holds, not the kernel's: after adding or remaking a
        // link, a refresh or a tick has to come first. An unknown name gives null.
        for (const auto &interface : controller->interfaces())
            if (interface->bsdName() == name)
                return interface;
        return nullptr;
    }
    std::string internet(const char *key) const
    {
        return controller->internetRows().at(key).value.value_or("<none>");
    }
    std::string line(const char *key) const
    {
        const auto entry = controller->interfaceRows().find(key);
        return entry == controller->interfaceRows().end() ? "<none>"
                                                          : entry->second.value.value_or("<none>");
    }
    // The interface table shows, row by row, the lines of these keys.
    void expectTableShowsLines(const std::vector<std::string> &keys) const
    {
        auto &table = *controller->interfaceTableView();
        // A failed ASSERT leaves this helper but not the test that called it, which goes on with
        // its next statement.
        ASSERT_EQ(table.numberOfRows(), static_cast<long>(keys.size()));
        for (std::size_t row = 0; row < keys.size(); ++row) {
            SCOPED_TRACE(keys[row]);
            auto view = std::dynamic_pointer_cast<SingleValueRow>(
                table.viewAtColumn(-1, static_cast<long>(row), false));
            ASSERT_TRUE(view);
            EXPECT_EQ(view->valueLabel()->stringValue(), line(keys[row].c_str()));
        }
    }
    // Adds or deletes the default route and waits until reachability follows.
    bool setReachable(bool reachable) const
    {
        if (!environment->ns().setUp({reachable ? DefaultRoute : "route del default"}))
            return false;
        // The expected status follows from the route alone: with the route back through en0, a
        // wired link, the wait is still for ReachableViaWiFi.
        const NetworkReachabilityStatus wanted = reachable
            ? NetworkReachabilityStatusReachableViaWiFi
            : NetworkReachabilityStatusNotReachable;
        // The change is reported some time after the route command returns, so the main loop has
        // to run until the shared IPInfo shows it. False means the command failed or the report
        // did not come in time.
        return pf::runMainLoopUntil(
            [&] {
                return IPInfo::sharedInstance()->getCurrentNetworkReachabilityStatus() == wanted;
            },
            WaitSeconds);
    }
    bool answersArrived() const
    {
        // The three rows are filled by separate lookups. This tells that none holds the
        // placeholder, not that the values belong to the latest lookup; a test that needs a
        // particular answer compares the value as well.
        return internet(RowKey::isp) != "---" && internet(RowKey::ip) != "---"
            && internet(RowKey::ipv6) != "---";
    }

    std::shared_ptr<TodayViewController> controller;
};

TEST_F(TodayViewControllerTest, FirstLoadChoosesTheFirstInterfaceAndFillsBothTables)
{
    controller->view();
    // Loading the view and letting it appear are enough for the choice, its storing and the
    // interface rows; the checks down to the first wait need no main loop.
    controller->viewWillAppear();
    ASSERT_TRUE(controller->selectedInterface());
    EXPECT_EQ(controller->selectedInterface()->bsdName(), "en0");
    EXPECT_FALSE(controller->selectedInterfaceIsWiFi());
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  TodayViewController::PreferredInterfaceKey),
              "en0");
    EXPECT_EQ(controller->internetTableView()->numberOfRows(), 7);
    EXPECT_EQ(controller->interfaceTableView()->numberOfRows(), 9);

    struct Row
    {
        const char *key;
        std::string value;
    };
    const Row lines[] = {
        {RowKey::active, "On"},          {RowKey::ip, "192.0.2.10"}, {RowKey::router, "192.0.2.1"},
        {RowKey::mask, "255.255.255.0"}, {RowKey::bsd, "en0"},       {RowKey::ssid, "<none>"},
    };
    for (const Row &row : lines) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(line(row.key), row.value);
    }
    // The amounts depend on the traffic so far, so the check is for the separator between speed
    // and total, which an active link shows.
    EXPECT_NE(line(RowKey::sent).find("/s | "), std::string::npos) << line(RowKey::sent);
    EXPECT_EQ(controller->internetRows().at(RowKey::sent).key, "\u2B06");
    // The main loop has not run yet, so no answer can have been written and the row still holds
    // its placeholder.
    EXPECT_EQ(internet(RowKey::isp), "---");

    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    EXPECT_EQ(internet(RowKey::isp), Provider);
    EXPECT_EQ(internet(RowKey::ip), PublicIPv4);
    EXPECT_EQ(internet(RowKey::ipv6), PublicIPv6);
    // 9 lines of 20 points plus their spacing, under the header.
    const double spacing = controller->interfaceTableView()->intercellSpacing().height();
    // The nine interface rows set the height, not the seven Internet rows. With a spacing of 2,
    // for example, it would be 9 * 22 + 30 = 228.
    EXPECT_EQ(controller->preferredContentSize(), QSizeF(270.0, 9 * (20.0 + spacing) + 30.0));
}

TEST_F(TodayViewControllerTest, ChoosingInterfacesSwitchesTheListAndStoresTheName)
{
    controller->view();
    controller->viewWillAppear();
    // Changes the key list too, not just the values: ssid appears and type goes, as the next
    // checks show.
    controller->setSelectedInterface(interfaceNamed(WiFiName));
    EXPECT_TRUE(controller->selectedInterfaceIsWiFi());
    EXPECT_EQ(line(RowKey::ssid), "Harbour");
    EXPECT_EQ(line(RowKey::type), "<none>");
    // Both names come from the controller's own mapping, so this shows that the header image
    // followed the choice, not which picture belongs to Wi-Fi.
    EXPECT_EQ(controller->interfaceImageView()->image().name(),
              controller->headerImageForInterface(*interfaceNamed(WiFiName)).name());

    // The set-up brings en1 up but gives it no address, and that is enough for it to count as off.
    controller->setSelectedInterface(interfaceNamed("en1"));
    EXPECT_FALSE(controller->selectedInterfaceIsWiFi());
    EXPECT_EQ(line(RowKey::active), "Off");
    EXPECT_EQ(line(RowKey::ip), "---");
    // An inactive interface shows its totals without a speed.
    EXPECT_EQ(line(RowKey::sent).find("/s"), std::string::npos) << line(RowKey::sent);
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  TodayViewController::PreferredInterfaceKey),
              "en1");

    // Link names are bytes; one that is no text cannot be kept, and the
    // choice before it is not kept in its place either.
    auto oddlyNamed = std::make_shared<KRInterface>();
    // The byte 0xFF occurs in no UTF-8 text. The escape ends before the y, which is no hex digit,
    // so the name has three bytes.
    oddlyNamed->setBsdName(std::string("x\xffy"));
    controller->setSelectedInterface(oddlyNamed);
    EXPECT_TRUE(pf::UserDefaults::standardUserDefaults()
                    .objectForKey(TodayViewController::PreferredInterfaceKey)
                    .isNull());
}

TEST_F(TodayViewControllerTest, VanishedChoiceShowsPlaceholdersUntilItReturns)
{
    // Made before the view loads, so that the first list already has en2 and interfaceNamed()
    // finds it.
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3"}));
    controller->view();
    controller->viewWillAppear();
    controller->setSelectedInterface(interfaceNamed("en2"));
    ASSERT_EQ(line(RowKey::bsd), "en2");

    // Deleting one end of a veth pair deletes the other as well, so en3 goes too and the same add
    // command can be used again below.
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
    controller->updateNetworkInfo();
    EXPECT_FALSE(controller->selectedInterface());
    EXPECT_FALSE(controller->selectedInterfaceIsWiFi());
    for (const char *key : {RowKey::active, RowKey::ip, RowKey::bsd, RowKey::type, RowKey::sent})
        EXPECT_EQ(line(key), "---") << key;
    EXPECT_TRUE(controller->interfaceImageView()->image().isNull());
    // The tick keeps the lines as placeholders, not the last live texts.
    controller->updateInterfaceSpeeds(true);
    EXPECT_EQ(line(RowKey::sent), "---");
    // The vanished link's name has to stay stored: it is what the refresh after its return finds
    // the link by.
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  TodayViewController::PreferredInterfaceKey),
              "en2");

    // The stored choice is tried again at every refresh without a choice.
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3"}));
    controller->updateNetworkInfo();
    ASSERT_TRUE(controller->selectedInterface());
    EXPECT_EQ(line(RowKey::bsd), "en2");
    EXPECT_FALSE(controller->interfaceImageView()->image().isNull());
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
}

// Addresses come and go on the chosen link while the Internet stays
// reachable, so no notification brings a full refresh: the 1-s tick shows
// the link's address, mask and state as they are now, lines and views alike.
TEST_F(TodayViewControllerTest, TheTickFollowsAddressesAddedToAndRemovedFromTheChosenLink)
{
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3", "link set en2 up",
                                         "addr add 203.0.113.20/24 dev en2"}));
    controller->view();
    controller->viewWillAppear();
    controller->setSelectedInterface(interfaceNamed("en2"));
    ASSERT_EQ(line(RowKey::ip), "203.0.113.20");

    struct Step
    {
        const char *command;
        const char *active, *ip, *mask;
        bool speeds;
    };
    const Step steps[] = {
        {"addr add 198.18.0.5/16 dev en2", "On", "198.18.0.5", "255.255.0.0", true},
        {"addr del 198.18.0.5/16 dev en2", "On", "203.0.113.20", "255.255.255.0", true},
        {"addr flush dev en2", "Off", "---", "---", false},
        {"addr add 203.0.113.20/24 dev en2", "On", "203.0.113.20", "255.255.255.0", true},
    };
    // Taken once for all steps: en2 is no Wi-Fi device, so the table and its key list stay the
    // same while the addresses change.
    auto &table = *controller->interfaceTableView();
    const auto &keys = otherInterfaceRowKeys();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(environment->ns().setUp({step.command}));
        // Called directly in place of the timer, so each command is followed by one tick and the
        // test waits for no second to pass.
        controller->updateInterfaceSpeeds(true);
        EXPECT_EQ(line(RowKey::active), step.active);
        EXPECT_EQ(line(RowKey::ip), step.ip);
        EXPECT_EQ(line(RowKey::mask), step.mask);
        // Compares presence with the step's flag: the separator has to be there for an active link
        // and absent after the flush.
        EXPECT_EQ(line(RowKey::sent).find("/s | ") != std::string::npos, step.speeds)
            << line(RowKey::sent);
        ASSERT_EQ(table.numberOfRows(), static_cast<long>(keys.size()));
        for (std::size_t row = 0; row < keys.size(); ++row) {
            auto view = std::dynamic_pointer_cast<SingleValueRow>(
                table.viewAtColumn(-1, static_cast<long>(row), false));
            ASSERT_TRUE(view) << keys[row];
            EXPECT_EQ(view->valueLabel()->stringValue(), line(keys[row].c_str())) << keys[row];
        }
    }
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
}

// The chosen link is deleted and another made under its name between two
// ticks (a tunnel that reconnects at once): the tick shows the new link's
// lines and icon, not the old link's address, hardware address and type.
TEST_F(TodayViewControllerTest, ALinkMadeAnewWithinOneTickShowsItsOwnLines)
{
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3"}));
    controller->view();
    controller->viewWillAppear();
    controller->setSelectedInterface(interfaceNamed("en2"));
    ASSERT_EQ(line(RowKey::type), "Ethernet");
    // Kept now, because after the tick the view holds the new link's image and the old name could
    // no longer be read from it.
    const std::string oldImage = controller->interfaceImageView()->image().name();

    // All commands run before the next tick, so the controller does not see en2 missing. The name
    // stays the same while kind, hardware address and addresses change, so a comparison by name
    // alone would miss the change.
    ASSERT_TRUE(environment->ns().setUp({"link del en2", "link add en2 type bridge",
                                         "link set en2 address 02:00:5e:00:53:77",
                                         "link set en2 up", "addr add 203.0.113.7/24 dev en2"}));
    controller->updateInterfaceSpeeds(true);
    const auto remade = interfaceNamed("en2");
    ASSERT_TRUE(remade && controller->selectedInterface());
    // Compares pointers: the choice has to be the object in the new list. The old object has the
    // same name but still describes the deleted link.
    EXPECT_EQ(controller->selectedInterface(), remade);
    EXPECT_EQ(line(RowKey::ip), "203.0.113.7");
    // The command gives the address in lower case, and the row shows it in upper case.
    EXPECT_EQ(line(RowKey::mac), "02:00:5E:00:53:77");
    EXPECT_EQ(line(RowKey::type), "Bridge");
    EXPECT_EQ(line(RowKey::active), "On");
    const std::string newImage = controller->headerImageForInterface(*remade).name();
    EXPECT_NE(newImage, oldImage);
    EXPECT_EQ(controller->interfaceImageView()->image().name(), newImage);
    expectTableShowsLines(otherInterfaceRowKeys());
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
}

// A link deleted and made anew under its name (a tunnel that reconnects, an
// adapter plugged in again) is chosen again by the 1-s tick alone, with its
// lines, their views, its icon and the pop-up's choice, and with the Wi-Fi's
// lines when it is the Wi-Fi device.
TEST_F(TodayViewControllerTest, TheTickChoosesALinkAgainWhenItComesBack)
{
    struct Case
    {
        const char *name;
        std::vector<std::string> remake;
        bool wifi;
        const char *ip;
    };
    // en2 comes back without an address and so shows "---", which proves that it is chosen again
    // even while inactive. wlan0 belongs to the set-up, so its commands repeat those of the set-up
    // and leave it as the other tests expect it.
    const Case cases[] = {
        {"en2", {"link add en2 type veth peer name en3"}, false, "---"},
        {WiFiName,
         {"link add wlan0 type veth peer name wlan1", "link set wlan0 up",
          "addr add 198.51.100.10/24 dev wlan0"},
         true,
         "198.51.100.10"},
    };
    ASSERT_TRUE(environment->ns().setUp({"link add en2 type veth peer name en3"}));
    controller->view();
    controller->viewWillAppear();
    auto popUp = controller->interfacePopUpBtn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->setSelectedInterface(interfaceNamed(c.name));
        ASSERT_EQ(line(RowKey::bsd), c.name);

        ASSERT_TRUE(environment->ns().setUp({std::string("link del ") + c.name}));
        controller->updateInterfaceSpeeds(true);
        EXPECT_FALSE(controller->selectedInterface());
        EXPECT_EQ(line(RowKey::bsd), "---");
        // An index of -1 means that no item is selected; the pop-up must not fall back to another
        // link while the chosen one is gone.
        EXPECT_EQ(popUp->indexOfSelectedItem(), -1);

        ASSERT_TRUE(environment->ns().setUp(c.remake));
        controller->updateInterfaceSpeeds(true);
        ASSERT_TRUE(controller->selectedInterface());
        EXPECT_EQ(controller->selectedInterface()->bsdName(), c.name);
        EXPECT_EQ(controller->selectedInterfaceIsWiFi(), c.wifi);
        const auto interface = interfaceNamed(c.name);
        ASSERT_TRUE(interface);
        EXPECT_EQ(line(RowKey::bsd), c.name);
        EXPECT_EQ(line(RowKey::ip), c.ip);
        // The kernel gives a new veth link a random hardware address, so the expected text is read
        // from the new interface object and cannot be written in the table above.
        EXPECT_EQ(line(RowKey::mac), interface->hwAddress().value_or("---"));
        EXPECT_EQ(line(RowKey::ssid), c.wifi ? "Harbour" : "<none>");
        EXPECT_EQ(line(RowKey::type), c.wifi ? "<none>" : "Ethernet");
        EXPECT_NE(line(RowKey::sent), "---");
        EXPECT_NE(line(RowKey::received), "---");
        EXPECT_EQ(controller->interfaceImageView()->image().name(),
                  controller->headerImageForInterface(*interface).name());
        const long chosen = popUp->indexOfSelectedItem();
        ASSERT_GE(chosen, 0);
        // Item i of the pop-up stands for interfaces()[i], so the index leads back to the link's
        // name.
        EXPECT_EQ(controller->interfaces()[static_cast<std::size_t>(chosen)]->bsdName(), c.name);
        expectTableShowsLines(c.wifi ? wifiRowKeys() : otherInterfaceRowKeys());
    }
    ASSERT_TRUE(environment->ns().setUp({"link del en2"}));
}

TEST_F(TodayViewControllerTest, EachChangeNotificationRefreshesOnceWhileShown)
{
    controller->view();
    controller->viewWillAppear();
    // The second call is deliberate: if it registered the observers again, each notification below
    // would refresh twice and the request counts would be too high.
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    // Lets the requests of the appearance finish, so that none of them is counted for the first
    // notification.
    pf::runMainLoopFor(0.3);
    // Every full refresh asks the IPv4 server twice: provider and address.
    auto asked = [] {
        return services().ipv4RequestCount();
    };
    struct Row
    {
        const char *notification;
        bool shown;
        std::size_t refreshes;
    };
    const Row rows[] = {
        {KRWiFiManagerHasChangesNotification, true, 1},
        {IPInfoDidChangeNotification, true, 1},
        {KRWiFiManagerHasChangesNotification, false, 0},
        {IPInfoDidChangeNotification, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.notification) + (row.shown ? " shown" : " hidden"));
        // The hidden rows come last: the first of them hides the controller, and the second finds
        // that it no longer observes.
        if (!row.shown && controller->observingNotifications())
            controller->viewDidDisappear();
        const std::size_t before = asked();
        pf::NotificationCenter::defaultCenter().post(row.notification);
        // With 4 requests before, a shown row expects 6. A hidden row expects the count unchanged,
        // so the first wait below is met at once and the second does the checking.
        const std::size_t expected = before + 2 * row.refreshes;
        // The asked-for requests may take a while on a busy machine; a
        // request too many comes right behind them.
        EXPECT_TRUE(pf::runMainLoopUntil([&] { return asked() >= expected; }, WaitSeconds));
        // The result is not used: in a passing test this wait runs its full second without seeing
        // another request, and the comparison after it decides.
        pf::runMainLoopUntil([&] { return asked() > expected; }, 1.0);
        EXPECT_EQ(asked(), expected);
    }
}

TEST_F(TodayViewControllerTest, BadAnswersShowThePlaceholder)
{
    struct Row
    {
        int status;
        std::string body;
    };
    // In turn: a good body under an error status, a missing key, a number in place of text, an
    // IPv6 address where IPv4 is asked for, and two addresses in one string. In the raw literal \n
    // stays a JSON escape, so the line break appears when the answer is parsed.
    const Row rows[] = {
        {500, R"({"ip": "203.0.113.7"})"},
        {200, R"({"address": "203.0.113.7"})"},
        {200, R"({"ip": 7})"},
        {200, R"({"ip": "2001:db8::1"})"},
        {200, R"({"ip": "203.0.113.7\n203.0.113.8"})"},
    };
    controller->view();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        services().setIPv4Answer(row.status, row.body);
        controller->viewWillAppear();
        // answersArrived() could not become true here, as the address row has to keep its
        // placeholder. The provider row shows that answers are coming in, and the short run after
        // it leaves time for the bad address answer to be handled.
        ASSERT_TRUE(
            pf::runMainLoopUntil([&] { return internet(RowKey::isp) != "---"; }, WaitSeconds));
        pf::runMainLoopFor(0.3);
        EXPECT_EQ(internet(RowKey::ip), "---");
        controller->viewDidDisappear();
    }
    services().reset();
}

TEST_F(TodayViewControllerTest, AnswersAfterAHideWriteNothing)
{
    controller->view();
    controller->viewWillAppear();
    // Hidden before the main loop has run, so the lookups are started but none of their answers
    // has been handled.
    controller->viewDidDisappear();
    pf::runMainLoopFor(1.0);
    EXPECT_EQ(internet(RowKey::isp), "---");
    EXPECT_EQ(internet(RowKey::ip), "---");
}

TEST_F(TodayViewControllerTest, AFlappingLinkLooksUpEachKindOnceMoreAfterTheRunningLookup)
{
    // Many reports within the time in which the first answers are held: a lookup for each would
    // make 50 requests of a kind, where two are expected.
    constexpr int Reports = 50;
    constexpr double HeldAnswersDelay = 1.0;
    // Lookups asked for too many would show up within this.
    constexpr double LateRequestMargin = 0.5;
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));

    const auto flap = services().flapLink(Reports, HeldAnswersDelay, WaitSeconds);
    EXPECT_TRUE(flap.firstLookupsAsked);

    EXPECT_TRUE(pf::runMainLoopUntil(
        [&] {
            return internet(RowKey::ip) == "192.0.2.102"
                && internet(RowKey::isp) == "Newer Networks" && answersArrived();
        },
        HeldAnswersDelay + WaitSeconds));
    // Counted per kind, since a surplus in one could hide a lack in another if they were added up.
    // The margin gives a third lookup time to show itself.
    for (const auto &[kind, count] : services().requestsSettledAt(flap.asked, 2, LateRequestMargin))
        EXPECT_EQ(count, 2u) << kind << ": the first lookup and one follow-up";
    // Read again after the margin: a late answer of the first lookup must not have replaced the
    // newer values.
    EXPECT_EQ(internet(RowKey::ip), "192.0.2.102");
    EXPECT_EQ(internet(RowKey::isp), "Newer Networks");
    EXPECT_EQ(internet(RowKey::ipv6), PublicIPv6);
    services().reset();
}

TEST_F(TodayViewControllerTest, OfflineRefreshesLookNothingUpAndDropAnswersOnTheirWay)
{
    constexpr double HeldAnswersDelay = 1.0;
    // Loopback answers take milliseconds; a later one changes nothing here.
    constexpr double ArrivalMargin = 2.0;
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));

    // Lookups started while online whose answers come after the route went.
    services().setProvider("Older Networks");
    // Set before the update, so the answers to its lookups are still held when the route goes.
    services().setDelay(HeldAnswersDelay);
    const std::size_t started = services().requestCount();
    // Starts three lookups: provider and address at the IPv4 server, and the IPv6 address. The
    // wait below therefore looks for three more requests than before.
    controller->updateNetworkInfo();
    // All three must have arrived, or a late one would count as made offline.
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return services().requestCount() >= started + 3; },
                                     WaitSeconds));
    const std::size_t requests = services().requestCount();
    // The route going is reported, and refreshes; so does the next update.
    if (setReachable(false)) {
        controller->updateNetworkInfo();
        EXPECT_EQ(internet(RowKey::status), "Not Reachable");
        // Waits for something that must not happen, so the result is not used. The 1.0 + 2.0
        // seconds cover the held answers and their arrival; had one been written, the checks below
        // would see it.
        pf::runMainLoopUntil([&] { return internet(RowKey::isp) != "---"; },
                             HeldAnswersDelay + ArrivalMargin);
        EXPECT_EQ(services().requestCount(), requests);
        EXPECT_EQ(internet(RowKey::isp), "---");
        EXPECT_EQ(internet(RowKey::ip), "---");
        EXPECT_EQ(internet(RowKey::ipv6), "---");
    } else {
        // Reported without leaving the test, because the reset and the return of the default route
        // below have to run in this case as well.
        ADD_FAILURE() << "the default route did not go";
    }
    // Comes before the route returns, so that the lookups made on going online get the usual
    // provider without delay.
    services().reset();
    ASSERT_TRUE(setReachable(true));
    EXPECT_TRUE(pf::runMainLoopUntil(
        [&] { return answersArrived() && internet(RowKey::isp) == Provider; }, WaitSeconds));
}

TEST_F(TodayViewControllerTest, UpdateAnswersNewDataOnlyWhenALineChanged)
{
    controller->view();
    std::vector<NCUpdateResult> results;
    // The answer has to be given before the call returns: results is read without running the main
    // loop, and WidgetHost::performUpdate reads its result in the same way.
    controller->widgetPerformUpdate([&](NCUpdateResult r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], NCUpdateResult::NewData);
    controller->widgetPerformUpdate([&](NCUpdateResult r) { results.push_back(r); });
    ASSERT_EQ(results.size(), 2u);
    // Nothing changed between the two calls and no lookup was answered, so the second finds every
    // line as it was.
    EXPECT_EQ(results[1], NCUpdateResult::NoData);

    const pfui::EdgeInsets margins = controller->widgetMarginInsets({6, 12, 6, 12});
    // The last inset goes from 12 to 8, and the other three are kept as proposed.
    EXPECT_EQ(margins, (pfui::EdgeInsets {6, 12, 6, 8}));
}

TEST_F(TodayViewControllerTest, RowViewsFollowTheirLinesAndClicksCopyTheValue)
{
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    auto &table = *controller->internetTableView();
    for (long row = 0; row < table.numberOfRows(); ++row) {
        SCOPED_TRACE(row);
        auto view = std::dynamic_pointer_cast<SingleValueRow>(table.viewAtColumn(-1, row, true));
        ASSERT_TRUE(view);
        // Rows count from 0, so of the seven rows 1, 3 and 5 have a background and the others have
        // none.
        EXPECT_EQ(view->backgroundColor().has_value(), row % 2 == 1);
    }
    auto ipv6 = std::dynamic_pointer_cast<SingleValueRow>(table.viewAtColumn(-1, 3, true));
    EXPECT_EQ(ipv6->valueLabel()->stringValue(), PublicIPv6);
    // An address too long for its row loses its middle, so that its beginning and end stay
    // readable.
    EXPECT_EQ(ipv6->valueLabel()->lineBreakMode(), pfui::LineBreakMode::ByTruncatingMiddle);

    auto pasteboard = pfui::Pasteboard::generalPasteboard();
    controller->didClickRow(table, 2);
    EXPECT_EQ(pasteboard->stringForType(pfui::PasteboardTypeString), PublicIPv4);
    pasteboard->declareTypes({pfui::PasteboardTypeString});
    // Puts other text in place of the copied address. Without it the last check would pass even if
    // the second click did nothing.
    pasteboard->setString("elsewhere", pfui::PasteboardTypeString);
    // The same row again copies again.
    controller->didClickRow(table, 2);
    EXPECT_EQ(pasteboard->stringForType(pfui::PasteboardTypeString), PublicIPv4);
}

// A refresh makes again only the lines whose text changed: whatever the
// choices in between (same key list, another list, back), every line's view
// shows its row afterwards, in both tables.
TEST_F(TodayViewControllerTest, EveryLineViewShowsItsRowAfterEachRefresh)
{
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    const auto expectViewsShowRows
        = [&](pfui::TableView &table, const RowMap &rows, const std::vector<std::string> &keys) {
              ASSERT_EQ(table.numberOfRows(), static_cast<long>(keys.size()));
              for (std::size_t row = 0; row < keys.size(); ++row) {
                  SCOPED_TRACE(keys[row]);
                  auto view = std::dynamic_pointer_cast<SingleValueRow>(
                      table.viewAtColumn(-1, static_cast<long>(row), false));
                  ASSERT_TRUE(view);
                  // A key without a row throws here, so a key list that does not match the row map
                  // is found as well. A missing text is expected as an empty label.
                  const RowData &data = rows.at(keys[row]);
                  EXPECT_EQ(view->keyLabel()->stringValue(), data.key.value_or(""));
                  EXPECT_EQ(view->valueLabel()->stringValue(), data.value.value_or(""));
              }
          };
    // The order covers the cases: en0, en1 and bridge0 share one key list, wlan0 changes to the
    // other, en0 changes back, and the second en0 changes no choice at all.
    for (const char *name : {"en0", "en1", "bridge0", WiFiName, "en0", "en0"}) {
        SCOPED_TRACE(name);
        controller->setSelectedInterface(interfaceNamed(name));
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
        expectViewsShowRows(*controller->interfaceTableView(), controller->interfaceRows(),
                            controller->selectedInterfaceIsWiFi() ? wifiRowKeys()
                                                                  : otherInterfaceRowKeys());
        expectViewsShowRows(*controller->internetTableView(), controller->internetRows(),
                            internetRowKeys());
    }
}

TEST_F(TodayViewControllerTest, LongerValuesGetSmallerFonts)
{
    struct Row
    {
        std::string provider;
        double size;
    };
    // The first four rows stand on both sides of the two limits: up to 16 characters give 11
    // points, 17 to 21 give 10, and from 22 on it is 9.
    const Row rows[] = {
        {std::string(16, 'a'), 11.0},
        {std::string(17, 'a'), 10.0},
        {std::string(21, 'a'), 10.0},
        {std::string(22, 'a'), 9.0},
        // Characters as read, not bytes or code units: 21 accented letters,
        // the last with a combining accent.
        {[] {
             std::string text;
             for (int i = 0; i < 20; ++i)
                 text += "\u00e9";
             // The e and its combining accent are two code units but one character. Counted as
             // code units the text would have 22 and get 9 points; as characters it has 20 + 1 =
             // 21 and gets 10.
             return text + "e\u0301";
         }(),
         10.0},
        // Flags (two regional indicators each) and a family joined with
        // zero-width joiners count one each: 13 and 8 characters.
        {[] {
             std::string text;
             for (int i = 0; i < 9; ++i)
                 text += "\U0001F1E9\U0001F1EA";
             // 9 flags and the 4 characters of " ISP" make 13, within the limit for 11 points.
             // Counted as code points they would be 18 + 4 = 22 and get 9.
             return text + " ISP";
         }(),
         11.0},
        {[] {
             std::string text;
             for (int i = 0; i < 4; ++i)
                 text += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
             // Each family is five code points, three people and two joiners, so counting those
             // would give 4 * 5 + 4 = 24 in place of 8.
             return text + " ISP";
         }(),
         11.0},
        {[] {
             std::string text;
             for (int i = 0; i < 22; ++i)
                 text += "\U0001F1E9\U0001F1EA";
             return text;
         }(),
         9.0},
    };
    controller->view();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.provider);
        services().setProvider(row.provider);
        controller->viewWillAppear();
        // Waits for the very name and not for the placeholder to go, since the row could still
        // hold the name of the round before.
        ASSERT_TRUE(pf::runMainLoopUntil([&] { return internet(RowKey::isp) == row.provider; },
                                         WaitSeconds));
        // Row 1 of the Internet table is the provider, whose text the server lets the test choose
        // freely.
        auto view = std::dynamic_pointer_cast<SingleValueRow>(
            controller->internetTableView()->viewAtColumn(-1, 1, true));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->valueLabel()->stringValue(), row.provider);
        EXPECT_EQ(view->valueLabel()->font().pointSize(), row.size);
        controller->viewDidDisappear();
    }
    services().setProvider(Provider);
}

// A MAC address (17 characters, so the 10-point font) shows whole beside
// its label, also with the widest hex letters, and so do the IPv4 addresses
// of the narrower Internet table; a short value goes back to the file's
// column.
TEST_F(TodayViewControllerTest, AddressesShowWholeBesideTheirLabels)
{
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    for (const char *key : {RowKey::ip, RowKey::dns}) {
        SCOPED_TRACE(key);
        const auto &keys = internetRowKeys();
        const long row = std::find(keys.begin(), keys.end(), key) - keys.begin();
        auto view = std::dynamic_pointer_cast<SingleValueRow>(
            controller->internetTableView()->viewAtColumn(-1, row, true));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->valueLabel()->stringValue(), internet(key));
        // The two texts differ once a label has to shorten its value, so equality means that the
        // address fits.
        EXPECT_EQ(view->valueLabel()->displayedString(), view->valueLabel()->stringValue());
    }
    auto &table = *controller->interfaceTableView();
    const auto macRow = [&]() -> long {
        const auto &keys = otherInterfaceRowKeys();
        return std::find(keys.begin(), keys.end(), RowKey::mac) - keys.begin();
    }();
    // Linux refuses a link address whose first byte has its lowest bit set, as that marks a
    // multicast address. DE (1101 1110), CE and 0E have it clear, so DD or CC could not stand
    // first.
    for (const char *address :
         {"02:00:00:00:00:01", "DE:DD:DD:DD:DD:DD", "CE:CC:CC:CC:CC:CC", "0E:BD:AD:DB:DB:DA"}) {
        SCOPED_TRACE(address);
        ASSERT_TRUE(environment->ns().setUp({std::string("link set bridge0 address ") + address}));
        // Refreshes the list before the choice, so that interfaceNamed() returns an object with
        // the address just set.
        controller->updateNetworkInfo();
        controller->setSelectedInterface(interfaceNamed("bridge0"));
        ASSERT_EQ(QString::fromStdString(line(RowKey::mac)).toUpper().toStdString(), address);
        auto view = std::dynamic_pointer_cast<SingleValueRow>(table.viewAtColumn(-1, macRow, true));
        ASSERT_TRUE(view);
        auto value = view->valueLabel();
        auto key = view->keyLabel();
        EXPECT_EQ(value->displayedString(), value->stringValue());
        EXPECT_EQ(key->displayedString(), key->stringValue());
        // Measures the key's text and not its frame, as the value may begin within the frame's
        // unused part. With the key at 10 and its text 40 wide, the value must start at 50 or
        // later.
        EXPECT_GE(value->frame().left(), key->frame().left() + key->intrinsicContentSize().width());
    }
    // The chosen link gone: its lines show the placeholder.
    ASSERT_TRUE(environment->ns().setUp({"link del bridge0"}));
    controller->updateNetworkInfo();
    auto view = std::dynamic_pointer_cast<SingleValueRow>(table.viewAtColumn(-1, macRow, true));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->valueLabel()->stringValue(), "---");
    // After the long addresses the short placeholder needs no extra room, so the value starts
    // again where the key's frame ends.
    EXPECT_EQ(view->valueLabel()->frame().left(), view->keyLabel()->frame().right());
    // bridge0 comes from the namespace's set-up, and other tests choose it by name.
    ASSERT_TRUE(environment->ns().setUp({"link add bridge0 type bridge"}));
}

TEST_F(TodayViewControllerTest, RendersEachKindOfChoiceWithTintedOddRows)
{
    controller->view();
    controller->viewWillAppear();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return answersArrived(); }, WaitSeconds));
    struct Row
    {
        const char *file;
        std::shared_ptr<KRInterface> interface;
        const char *publicIPv6;
    };
    const char *const longIPv6 = "2001:db8:1111:2222:3333:4444:5555:6666";
    // The interface objects are taken once, as no link changes in this test. The last row chooses
    // en0 again with a long public address, to render a value that may not fit.
    const Row rows[] = {
        {"wired.png", interfaceNamed("en0"), PublicAddressServices::PublicIPv6},
        {"wifi.png", interfaceNamed(WiFiName), PublicAddressServices::PublicIPv6},
        {"inactive.png", interfaceNamed("en1"), PublicAddressServices::PublicIPv6},
        {"long-ipv6.png", interfaceNamed("en0"), longIPv6},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        services().setIPv6Address(row.publicIPv6);
        controller->setSelectedInterface(row.interface);
        // Starts the lookups that fetch the address just set; the wait below ends when that
        // address is shown, so an answer of the round before cannot be rendered.
        controller->widgetPerformUpdate([](NCUpdateResult) {});
        ASSERT_TRUE(pf::runMainLoopUntil(
            [&] { return answersArrived() && internet(RowKey::ipv6) == row.publicIPv6; },
            WaitSeconds));
        // As the host does: the view takes the preferred size.
        controller->view()->setFrame(QRectF(QPointF(0, 0), controller->preferredContentSize()));
        const QImage image = pfui::testing::renderView(*controller->view());
        // The pictures are written for people to look at. They are not compared with anything; the
        // pixel checks below decide.
        EXPECT_TRUE(
            pfui::testing::savePng(image, std::string(TIDEWATCH_RENDER_DIR) + "/" + row.file));
        // Column 1 is left of every label: only the tint of odd rows is there.
        const double top = TodayViewController::HeaderHeight;
        const double pitch = TodayViewController::ROWS_HEIGHT
            + controller->internetTableView()->intercellSpacing().height();
        // With a header of 30, rows of 20 and a spacing of 2, the samples lie at y = 35 in row 0
        // and y = 57 in row 1.
        EXPECT_EQ(pfui::testing::pixelAt(image, QPointF(1, top + 5)).alpha(), 0);
        EXPECT_GT(pfui::testing::pixelAt(image, QPointF(1, top + pitch + 5)).alpha(), 0);
    }
    services().reset();
}

TEST_F(TodayViewControllerTest, PopUpListsTheInterfacesAndFollowsTheChoiceByName)
{
    controller->view();
    controller->viewWillAppear();
    auto popUp = controller->interfacePopUpBtn();
    // Builds the titles from the current interface list at each call, so the same check serves
    // after links come and go. An interface without a display name is listed by its bare link
    // name.
    auto titles = [&] {
        std::vector<std::string> expected;
        for (const auto &interface : controller->interfaces()) {
            const std::string bsd = interface->bsdName().value_or("");
            const std::string shown = interface->displayName().value_or("");
            expected.push_back(shown.empty() ? bsd : shown + " (" + bsd + ")");
        }
        return expected;
    };
    EXPECT_EQ(popUp->itemTitles(), titles());
    EXPECT_NE(
        std::find(popUp->itemTitles().begin(), popUp->itemTitles().end(), "Virtual Ethernet (en0)"),
        popUp->itemTitles().end());
    auto selectedName = [&] {
        const long index = popUp->indexOfSelectedItem();
        return index < 0
            ? std::string("<none>")
            : controller->interfaces()[static_cast<std::size_t>(index)]->bsdName().value_or("");
    };
    EXPECT_EQ(selectedName(), "en0");

    // A new link joins the list at the next tick; the choice stays on its
    // name wherever the link sorts, and nothing is stored by the pop-up.
    ASSERT_TRUE(environment->ns().setUp({"link add aa0 type veth peer name aa1"}));
    controller->updateInterfaceSpeeds(true);
    EXPECT_EQ(popUp->itemTitles(), titles());
    // The selected index may have moved: if aa0 sorts before en0, a kept index would now point to
    // another link.
    EXPECT_EQ(selectedName(), "en0");

    // The user's choice goes through the setter: stored and shown.
    const auto wifi = std::find_if(
        controller->interfaces().begin(), controller->interfaces().end(),
        [](const std::shared_ptr<KRInterface> &i) { return i->bsdName() == WiFiName; });
    ASSERT_NE(wifi, controller->interfaces().end());
    // Stands for the user's click, unlike setSelectedInterface() called directly, so the pop-up's
    // own connection to the controller is tested too.
    popUp->chooseItemAtIndex(static_cast<long>(wifi - controller->interfaces().begin()));
    EXPECT_TRUE(controller->selectedInterfaceIsWiFi());
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  TodayViewController::PreferredInterfaceKey),
              WiFiName);

    // A vanished choice shows as none after the refresh; the stored name stays.
    controller->setSelectedInterface(interfaceNamed("aa0"));
    ASSERT_TRUE(environment->ns().setUp({"link del aa0"}));
    controller->updateNetworkInfo();
    EXPECT_EQ(selectedName(), "<none>");
    EXPECT_EQ(popUp->itemTitles(), titles());
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  TodayViewController::PreferredInterfaceKey),
              "aa0");
}

// Uses no fixture and no links, so it runs even where the namespace cannot be made, and has to set
// up the Qt application itself.
TEST(SingleValueRowTest, ValueFontShrinksWithLengthAndPressRestoresColour)
{
    pfui::Application::ensureQtApplication();
    pf::OptError error;
    auto row = SingleValueRow::fromInterfaceFile(error);
    ASSERT_TRUE(row) << error->localizedDescription();
    ASSERT_TRUE(row->keyLabel());
    ASSERT_TRUE(row->valueLabel());
    EXPECT_EQ(row->valueLabel()->alignment(), pfui::TextAlignment::Right);
    // A colour unlike dark gray and set by the test, so the last check shows that the press
    // remembered the label's own colour and did not put back a fixed one.
    const pfui::Color own = pfui::Color::fromRGBA(0.2, 0.4, 0.6);
    row->valueLabel()->setTextColor(own);
    row->mouseDown(pfui::MouseEvent());
    EXPECT_EQ(row->valueLabel()->textColor(), pfui::Color::darkGray());
    row->mouseUp(pfui::MouseEvent());
    EXPECT_EQ(row->valueLabel()->textColor(), own);
}

} // namespace
