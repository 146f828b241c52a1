/*
 * Checks the IP geolocation screen from the outside: an address goes in through the search field,
 * a canned HTTP reply comes back, and the pin, details table, info button and alerts are read
 * afterwards. A test first sets the reply on the fixture's server, then starts a run and turns the
 * main loop until the screen reports that it has ended. The service URL and the alert responder
 * are process-wide, so the fixture swaps them in before each test and puts them back after it.
 * Replies stay on the screen between runs of one test, which makes the order of cases matter in
 * several tables.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/GeoIPDetailsViewController.h>
#include <Corvane/GeoIPViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/testing/AppTesting.h>

#include <Kestrane/GeoIPData.h>
#include <Kestrane/IPInfo.h>

#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/testing/RunLoopTesting.h>
#include <pf/testing/TestHTTPServer.h>
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Popover.h>
#include <pfui/TableColumn.h>
#include <pfui/testing/ViewRendering.h>

#include <QGuiApplication>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// Lies in a block reserved for documentation. It serves both as the search text and as the end of
// the routed path, so a lookup finds its reply only while the two agree.
constexpr const char *Address = "192.0.2.44";
// Seven fields, which the details tests count and list row by row; a field added here changes
// those expectations. Its pin title is "Rome Lazio Italy".
constexpr const char *RomeReply = R"({"status": "success", "city": "Rome", "region": "Lazio",
    "country": "Italy", "countryCode": "IT", "lat": 41.9, "lon": 12.5})";

// A delay above zero keeps a run in progress long enough for a test to look at the screen before
// the reply.
TestHTTPRoute json(const std::string &body, int status = 200, double delay = 0)
{
    TestHTTPRoute route = TestHTTPRoute::text(body, "application/json");
    route.status = status;
    route.delaySeconds = delay;
    return route;
}

// The real window of the program, on the geographic IP tab, with the
// geolocation service at a loopback server and alerts answered at once.
class GeoIPTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The URL is replaced before the window exists, so a request from the screen goes to the
        // test server. A fatal assertion further down skips the test body, but TearDown still runs
        // and restores the globals.
        setUpProgramForTests();
        m_savedServiceURL = IPInfoAPIURL;
        IPInfoAPIURL = m_server.url("/json/?fields=isp,query");
        // Returning a button straight away keeps an alert from waiting for a user. The lambda
        // captures the fixture, so it must be removed before the fixture is destroyed.
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText());
            return pfui::Alert::FirstButtonReturn;
        });
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        m_screen = m_shown.show<GeoIPViewController>(TabID::GeoIP);
        ASSERT_TRUE(m_screen);
        ASSERT_TRUE(m_screen->mapBoxView() && m_screen->infoBarButton());
    }

    void TearDown() override
    {
        // The window closes while the responder is still set, so an alert raised during closing
        // would still be recorded and answered.
        m_shown.closeMainWindow();
        pfui::Alert::setTestResponder({});
        IPInfoAPIURL = m_savedServiceURL;
    }

    // Runs the search field's text; whether the run ended within the bound.
    bool lookUp(const std::string &text)
    {
        m_screen->searchField()->setStringValue(text);
        // The screen has to report the run as in progress by the time this returns, or the wait
        // below would end before the reply. StartingARunDisablesTheInfoButtonAtOnce checks just
        // that.
        m_screen->searchFieldEnterAction(nullptr);
        return pf::runMainLoopUntil([this] { return !m_screen->actionInProgress(); }, 5.0);
    }

    std::shared_ptr<pfui::MapView> map() const { return m_screen->mapBoxView()->_mapView(); }

    // No value means no pin, several pins or a pin without a title. An empty string is a different
    // result: one pin whose title is empty, as the "none of them" case expects.
    std::optional<std::string> pinTitle() const
    {
        const auto &pins = map()->annotations();
        return pins.size() == 1 ? pins[0]->title() : std::nullopt;
    }

    // Presses the info button; the details table of the popover it opened.
    std::shared_ptr<GeoIPDetailsViewController> openDetails()
    {
        // Comparing the count before and after tells a popover opened by this press from one that
        // was already open. The result is null if the button refuses the action, if the count did
        // not grow by one, or if the content is another kind of controller.
        const auto before = pfui::Popover::shownPopovers().size();
        if (!m_screen->infoBarButton()->sendAction())
            return nullptr;
        const auto shown = pfui::Popover::shownPopovers();
        if (shown.size() != before + 1)
            return nullptr;
        return std::dynamic_pointer_cast<GeoIPDetailsViewController>(
            shown.back()->contentViewController());
    }

    // Needs exactly one open popover. The fatal assertion leaves only this function, so the
    // calling test goes on after a failure. The result of the wait is ignored: if the application
    // stays active, it just costs one second.
    static void closeDetails()
    {
        const auto shown = pfui::Popover::shownPopovers();
        ASSERT_EQ(shown.size(), 1u);
        shown[0]->close();
        // The test platform leaves no window active once a popup closes;
        // the application turning inactive would close the next popup.
        pf::runMainLoopUntil(
            [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 1.0);
    }

    // Each row as "LABEL=value", as the table shows it.
    static std::vector<std::string> rows(GeoIPDetailsViewController &details)
    {
        // Reads the text through the table's columns instead of the controller's data, so the
        // formatting of values is tested too. Looking columns up by identifier makes their order
        // irrelevant.
        auto table = details.tableView();
        const long label = table->columnWithIdentifier("LabelColumn");
        const long value = table->columnWithIdentifier("ValueColumn");
        std::vector<std::string> shown;
        for (long row = 0; row < table->numberOfRows(); ++row)
            shown.push_back(table->displayedString(label, row) + "="
                            + table->displayedString(value, row));
        return shown;
    }

    // Declared first and therefore destroyed last, after the window and screen that send requests
    // to it. GoogleTest builds a new fixture for each test, so routes and recorded requests do not
    // carry over.
    TestHTTPServer m_server;
    std::string m_savedServiceURL;
    // Message texts in the order shown. A test that checks alerts case by case clears this first.
    std::vector<std::string> m_alerts;
    TestWindow m_shown;
    // A strong reference: the screen cannot be destroyed until this is reset, which the last test
    // relies on.
    std::shared_ptr<GeoIPViewController> m_screen;
};

TEST_F(GeoIPTest, ThePinIsTitledWithCityRegionAndCountry)
{
    struct Case
    {
        const char *name;
        const char *fields;
        const char *title;
    };
    // The titles follow one pattern: the city, then region and country each with a space before
    // it. A missing or empty city thus leaves the leading space in " Lazio Italy", while a region
    // of 62 is not text and drops out along with its space, giving "Rome Italy".
    const Case cases[] = {
        {"all three", R"("city": "Rome", "region": "Lazio", "country": "Italy")",
         "Rome Lazio Italy"},
        {"no city", R"("region": "Lazio", "country": "Italy")", " Lazio Italy"},
        {"an empty city", R"("city": "", "region": "Lazio", "country": "Italy")", " Lazio Italy"},
        {"a region that is a number", R"("city": "Rome", "region": 62, "country": "Italy")",
         "Rome Italy"},
        {"none of them", R"("isp": "Example")", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixed part ends in a comma, so a case must supply at least one field to keep the
        // JSON valid. That is why "none of them" sends an unrelated isp.
        m_server.route(std::string("/json/") + Address,
                       json(std::string(R"({"status": "success", "lat": 41.9, "lon": 12.5, )")
                            + c.fields + "}"));
        ASSERT_TRUE(lookUp(Address));
        EXPECT_TRUE(m_alerts.empty());
        EXPECT_EQ(pinTitle(), std::optional<std::string>(c.title));
        const auto pin = map()->annotations().at(0)->coordinate();
        EXPECT_DOUBLE_EQ(pin.latitude, 41.9);
        EXPECT_DOUBLE_EQ(pin.longitude, 12.5);
        // Compares the region the map is heading for, so the check need not wait for an animation
        // to finish.
        EXPECT_DOUBLE_EQ(map()->targetRegion().center.latitude, 41.9);
        EXPECT_TRUE(m_screen->infoBarButton()->isEnabled());
    }
    const auto requests = m_server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, std::string("/json/") + Address);
}

TEST_F(GeoIPTest, TheDetailsListEveryFieldSortedWithValuesAsTheyCame)
{
    m_server.route(std::string("/json/") + Address, json(RomeReply));
    ASSERT_TRUE(lookUp(Address));
    auto details = openDetails();
    ASSERT_TRUE(details);
    // Keys appear in capitals and in sorted order, not in the order of the reply: CITY comes first
    // although status was sent first, and COUNTRY precedes COUNTRYCODE.
    EXPECT_EQ(rows(*details),
              (std::vector<std::string> {
                  "CITY=Rome",
                  "COUNTRY=Italy",
                  "COUNTRYCODE=IT",
                  "LAT=41.9",
                  "LON=12.5",
                  "REGION=Lazio",
                  "STATUS=success",
              }));
    EXPECT_TRUE(details->isAppeared());
    pfui::testing::savePng(pfui::testing::renderView(*details->view()->window()->contentView()),
                           std::string(CORVANE_RENDER_DIR) + "/GeoIPDetails.png");
    closeDetails();

    // Each opening makes a new table with the reply of the moment.
    auto again = openDetails();
    ASSERT_TRUE(again);
    // The first controller is still held here, so the second cannot reuse its address and the
    // comparison is reliable.
    EXPECT_NE(again, details);
    EXPECT_EQ(rows(*again).size(), 7u);
    // Open for the while the map comes to rest.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !map()->isAnimating(); }, 5.0));
    EXPECT_TRUE(again->isAppeared());
    closeDetails();
    pfui::testing::savePng(pfui::testing::renderView(*m_shown.window->contentView()),
                           std::string(CORVANE_RENDER_DIR) + "/GeoIP.png");
}

TEST_F(GeoIPTest, TheDetailsShowTruthValuesAsJSONWritesThem)
{
    m_server.route(std::string("/json/") + Address,
                   json(R"({"status": "success", "lat": 41.9, "lon": 12.5, "mobile": false,
                            "proxy": true, "zip": "00100", "offset": 3600})"));
    ASSERT_TRUE(lookUp(Address));
    auto details = openDetails();
    ASSERT_TRUE(details);
    // Booleans must read false and true, not 0 and 1, and the zip code is a string whose leading
    // zeros must survive.
    EXPECT_EQ(rows(*details),
              (std::vector<std::string> {
                  "LAT=41.9",
                  "LON=12.5",
                  "MOBILE=false",
                  "OFFSET=3600",
                  "PROXY=true",
                  "STATUS=success",
                  "ZIP=00100",
              }));
    closeDetails();
}

TEST_F(GeoIPTest, BeforeAnyReplyTheDetailsAreEmpty)
{
    // Unlike during a run or after a failed one, the button works before the first lookup, so the
    // table must cope with having no reply.
    EXPECT_TRUE(m_screen->infoBarButton()->isEnabled()) << "as the interface file has it";
    auto details = openDetails();
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->labels().empty());
    EXPECT_EQ(details->tableView()->numberOfRows(), 0);
}

TEST_F(GeoIPTest, TheDetailsArePaintedWhollyInTheThemesColours)
{
    const QRgb background
        = LMThemeManager::defaultManager()->currentTheme()->backgroundColor().toQColor().rgb();
    struct Case
    {
        const char *render;
        bool afterALookup;
    };
    // The empty case must come first, because the reply of a lookup stays with the screen and
    // would fill the table.
    for (const Case c : {Case {"GeoIPDetailsEmpty", false}, Case {"GeoIPDetailsRows", true}}) {
        SCOPED_TRACE(c.render);
        if (c.afterALookup) {
            m_server.route(std::string("/json/") + Address, json(RomeReply));
            ASSERT_TRUE(lookUp(Address));
        }
        auto details = openDetails();
        ASSERT_TRUE(details);
        pf::runMainLoopFor(0.05);
        // What the popover's window shows on the screen, not the views'
        // own drawing: the widgets between them paint too.
        const QImage shown = details->view()->window()->widget()->grab().toImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_TRUE(pfui::testing::savePng(
            shown, std::string(CORVANE_RENDER_DIR) + "/" + c.render + ".png"));
        // Counts nearly black pixels, with a grey value from 0 to 39 out of 255. None is allowed,
        // texts included, so one unpainted dark patch anywhere in the window fails the test.
        int dark = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                dark += qGray(shown.pixel(x, y)) < 40 ? 1 : 0;
        }
        EXPECT_EQ(dark, 0);
        // Below the last row, and where the rows are, between their texts.
        EXPECT_EQ(shown.pixel(shown.width() / 2, shown.height() - 8), background);
        EXPECT_EQ(shown.pixel(shown.width() - 8, 8), background);
        closeDetails();
    }
}

TEST_F(GeoIPTest, FailuresShowAnAlertAndKeepTheMap)
{
    // A successful lookup first gives the failures a pin and a region to leave untouched.
    m_server.route(std::string("/json/") + Address, json(RomeReply));
    ASSERT_TRUE(lookUp(Address));
    ASSERT_EQ(pinTitle(), std::optional<std::string>("Rome Lazio Italy"));
    const auto region = map()->targetRegion();

    struct Case
    {
        const char *name;
        TestHTTPRoute route;
        // Empty means that the wording is not compared; the 503 case only requires that exactly
        // one alert appeared.
        std::string alert;
    };
    const Case cases[] = {
        {"a failed lookup", json(R"({"status": "fail", "message": "private range"})"),
         "No location for 192.0.2.44: private range."},
        {"a failed lookup without reason", json(R"({"status": "fail"})"),
         "Invalid response received"},
        {"no coordinates", json(R"({"status": "success", "city": "Oslo"})"),
         "Invalid response received"},
        {"a server error", json("{}", 503), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        m_server.route(std::string("/json/") + Address, c.route);
        ASSERT_TRUE(lookUp(Address));
        ASSERT_EQ(m_alerts.size(), 1u);
        if (!c.alert.empty()) {
            EXPECT_EQ(m_alerts[0], c.alert);
        }
        EXPECT_EQ(pinTitle(), std::optional<std::string>("Rome Lazio Italy"));
        EXPECT_EQ(map()->targetRegion(), region);
        // The map keeps the old place, but the details are dropped and the button is disabled, so
        // an earlier reply cannot be opened after a failed run.
        EXPECT_FALSE(m_screen->ipDetails());
        EXPECT_FALSE(m_screen->infoBarButton()->isEnabled());
    }

    // A completion with neither data nor error is a failure of its own.
    m_alerts.clear();
    // Calls the completion directly, with no run under way, since a reply from the server is not
    // needed to produce this combination.
    m_screen->lookupDidFinish(nullptr, std::nullopt);
    EXPECT_EQ(m_alerts, std::vector<std::string> {"Geolocalization failed"});
    EXPECT_FALSE(m_screen->actionInProgress());

    // The search field takes the next run, which succeeds again.
    m_server.route(std::string("/json/") + Address, json(RomeReply));
    ASSERT_TRUE(lookUp(Address));
    EXPECT_TRUE(m_screen->infoBarButton()->isEnabled());
}

TEST_F(GeoIPTest, StartingARunDisablesTheInfoButtonAtOnce)
{
    // The 0.3 second delay holds the reply back while the checks below look at the unfinished run.
    m_server.route(std::string("/json/") + Address, json(RomeReply, 200, 0.3));
    m_screen->searchField()->setStringValue(Address);
    m_screen->searchFieldEnterAction(nullptr);
    EXPECT_TRUE(m_screen->actionInProgress());
    EXPECT_FALSE(m_screen->infoBarButton()->isEnabled());
    EXPECT_FALSE(m_screen->ipDetails());
    EXPECT_FALSE(openDetails()) << "a disabled button opens nothing";
    ASSERT_TRUE(pf::runMainLoopUntil([this] { return !m_screen->actionInProgress(); }, 5.0));
    EXPECT_TRUE(m_screen->infoBarButton()->isEnabled());
    ASSERT_TRUE(m_screen->ipDetails());
    EXPECT_EQ(m_screen->ipDetails()->get("city").toString(), "Rome");
}

TEST_F(GeoIPTest, AReplyAfterTheScreenIsGoneChangesNothing)
{
    // A 503 raises an alert while the screen exists, as the failures test shows, so the absence of
    // one here is meaningful.
    m_server.route(std::string("/json/") + Address, json("{}", 503, 0.5));
    m_screen->searchField()->setStringValue(Address);
    m_screen->searchFieldEnterAction(nullptr);
    std::weak_ptr<GeoIPViewController> gone = m_screen;
    m_shown.window->close();
    // The fixture's own references must go, both this one and m_screen, before the weak pointer
    // can expire.
    m_shown = TestWindow();
    m_screen.reset();
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return gone.expired(); }, 5.0))
        << "the run holds nothing of the screen";
    // Without a request that really reached the server, the missing alert would prove nothing. The
    // 0.8 seconds that follow outlast the reply's 0.5 second delay and leave time for it to be
    // handled.
    ASSERT_TRUE(m_server.waitForRequests(1, 5.0));
    pf::runMainLoopFor(0.8);
    EXPECT_TRUE(m_alerts.empty());
}

} // namespace
