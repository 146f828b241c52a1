/*
 * Tests a ping screen from its stored options up to the text it exports, on the real widgets and,
 * for most runs, real ICMP sockets on loopback. A global environment first puts the process into a
 * network sandbox; the fixture for the screen then opens the main window, sets short run options
 * and records alerts and analytics lines, and its tests skip if the sandbox could not be entered.
 * Tests start runs through the search field and spin the main loop until a run ends, or check
 * state before the loop has turned. User defaults, the namespace and its ping group range outlive
 * a single test, so tests set what they depend on before they start a run. The last test instead
 * feeds packets by hand to a stopped run, which makes times and statistics exact.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/PingOptionSegmentedControl.h>
#include <Corvane/PingOptions.h>
#include <Corvane/PingSettingsRow.h>
#include <Corvane/PingSettingsViewController.h>
#include <Corvane/PingViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/TextModeViewController.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>

#include <Kestrane/EchoPing.h>

#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMLineGraphBoxView.h>
#include <Lumenkit/LMTabViewController.h>
#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pf/IcmpSocket.h>
#include <pf/UserDefaults.h>
#include <pf/testing/CommaLocale.h>
#include <pf/testing/NamespaceLan.h>
#include <pf/testing/PingSandbox.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/CollectionViewItem.h>
#include <pfui/MenuItem.h>
#include <pfui/Popover.h>
#include <pfui/Sheet.h>
#include <pfui/TableColumn.h>
#include <pfui/TextField.h>
#include <pfui/TextFieldCell.h>
#include <pfui/Window.h>
#include <pfui/testing/ViewRendering.h>

#include <QApplication>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using pf::testing::PingSandbox;

namespace {

// The sandbox's name server holds just an IPv4 loopback record for this name, so the cases that
// use it select IPv4.
constexpr const char *kLoopName = "loop.ping.test";

// Borrowed from the environment, which owns the sandbox. It stays null unless the process really
// entered the sandbox, and that null is what makes the screen tests skip.
PingSandbox *g_sandbox = nullptr;
// Passed to both sandbox steps to take the reason of a failure; the screen tests print it when
// they skip.
std::string g_whyNot = "the sandbox was not set up";

// Moves the process into a loopback-only namespace before Qt or any thread
// starts: nothing the screen pings or resolves can leave it.
class SandboxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // The options must be complete before create(), because the name server and its records
        // are part of what is created.
        PingSandbox::Options options;
        options.dnsServer = true;
        options.dnsRecords = {{kLoopName, {"127.0.0.1"}}};
        m_sandbox = PingSandbox::create(options, &g_whyNot);
        // The pointer is published only after both steps succeed. A sandbox that was created but
        // not entered leaves it null, so no screen test pings from outside the namespace.
        if (m_sandbox && m_sandbox->enterForProcess(&g_whyNot))
            g_sandbox = m_sandbox.get();
    }
    void TearDown() override
    {
        // Cleared before the owner is reset, so the global never points at a destroyed sandbox.
        g_sandbox = nullptr;
        m_sandbox.reset();
    }

private:
    std::unique_ptr<PingSandbox> m_sandbox;
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS. GoogleTest takes ownership of
// the environment and deletes it, so this pointer must not be deleted here.
[[maybe_unused]] auto *const g_environment
    = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);

// Writes straight to the defaults under the option's own key, past any control. The identifier
// must be a known one: the lookup gives null for others and its result is used unchecked.
void store(const char *identifier, pf::Value number)
{
    pf::UserDefaults::standardUserDefaults().setObject(
        PingOptions::optionWithIdentifier(identifier)->defaultsKey(), std::move(number));
}

// Removes the key instead of writing a default, so the next read takes the path for a missing
// value. As in store(), the identifier must be known.
void forget(const char *identifier)
{
    pf::UserDefaults::standardUserDefaults().removeObjectForKey(
        PingOptions::optionWithIdentifier(identifier)->defaultsKey());
}

TEST(PingOptionsTest, ReadsTheStoredNumberByItsTextAndWritesTheDefaultBack)
{
    setUpProgramForTests();
    struct Case
    {
        const char *name;
        const char *option;
        // None means that the key is removed before the read, which differs from storing a value
        // that the option does not accept.
        std::optional<pf::Value> stored;
        std::string label;
        std::optional<pf::Value> after; // none: unchanged
    };
    // Numbers match an option's values by text and not by numeric type: integer 1 selects the wait
    // "1.0s" and stays an integer in the defaults. A number that is not on offer, such as the wait
    // 0.25, selects the default 1.0 and replaces the stored 0.25. Text and flags are treated as if
    // nothing were stored, even "64", whose digits would match.
    const Case cases[] = {
        {"nothing stored", PingOptionCount, std::nullopt, "5", pf::Value(std::int64_t {5})},
        {"unknown count", PingOptionCount, pf::Value(std::int64_t {7}), "5",
         pf::Value(std::int64_t {5})},
        {"integer 1 is the wait 1.0", PingOptionWait, pf::Value(std::int64_t {1}), "1.0s",
         std::nullopt},
        {"integer -1 is timeout off", PingOptionTimeout, pf::Value(std::int64_t {-1}), "Off",
         std::nullopt},
        {"double -1 is count without limit", PingOptionCount, pf::Value(-1.0), "\u221e",
         std::nullopt},
        {"wait 0.2", PingOptionWait, pf::Value(0.2), "0.2s", std::nullopt},
        {"wait 0.25", PingOptionWait, pf::Value(0.25), "1.0s", pf::Value(1.0)},
        {"a text counts as missing", PingOptionPacketSize, pf::Value("64"), "64B",
         pf::Value(std::int64_t {64})},
        {"a flag counts as missing", PingOptionType, pf::Value(true), "Auto",
         pf::Value(std::int64_t {0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored)
            store(c.option, *c.stored);
        else
            forget(c.option);
        // Looked up after the defaults were changed, and selectedValue() must come before the
        // defaults are read again, since it is that read which writes the default back.
        auto option = PingOptions::optionWithIdentifier(c.option);
        EXPECT_EQ(option->selectedValue()->label(), c.label);
        const pf::Value now
            = pf::UserDefaults::standardUserDefaults().objectForKey(option->defaultsKey());
        // Falls back to the stored value when no change is expected. A row with neither would
        // dereference an empty optional, so the row with nothing stored has to name its result.
        EXPECT_EQ(now, c.after ? *c.after : *c.stored);
    }
    // The word Optional, its brackets and its quotes are literally part of the key. A tidier key
    // would lose the choices that users have already stored.
    EXPECT_EQ(PingOptions::optionWithIdentifier(PingOptionCount)->defaultsKey(),
              "pingoption.selected.Optional(\"PING_OPTION_COUNT\")");
    pf::UserDefaults::standardUserDefaults().setObject("pingoption.selected.PING_OPTION_COUNT",
                                                       pf::Value(std::int64_t {50}));
    forget(PingOptionCount);
    EXPECT_EQ(PingOptions::optionWithIdentifier(PingOptionCount)->selectedValue()->label(), "5")
        << "the bare identifier's key is never read";
    // Identifiers match by exact case, and a failed lookup gives null, not some default option.
    EXPECT_FALSE(PingOptions::optionWithIdentifier("ping_option_count"));
    EXPECT_FALSE(PingOptions::optionWithIdentifier(""));

    // Order matters as well as content: the heights test and the options sheet test both find an
    // option by its position in this list.
    std::vector<std::string> order;
    for (const auto &option : PingOptions::all())
        order.push_back(option->identifier() + "=" + std::to_string(option->values().size()));
    EXPECT_EQ(order,
              (std::vector<std::string> {"PING_OPTION_TYPE=3", "PING_OPTION_COUNT=6",
                                         "PING_OPTION_WAIT=6", "PING_OPTION_TIMEOUT=6",
                                         "PING_OPTION_PACKET_SIZE=6"}));
}

TEST(PingOptionsTest, SegmentsShareTheWidthAndAClickStoresTheNumber)
{
    setUpProgramForTests();
    struct Case
    {
        const char *name;
        double width;
        const char *option;
        double segment;
    };
    // The widths are whole numbers a little below an equal share. Six segments of 65 take 390 of
    // 400, and three of 97 take 291 of 300, which leaves some room over in both cases.
    const Case cases[] = {{"six values in 400", 400, PingOptionCount, 65},
                          {"three values in 300", 300, PingOptionType, 97}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With the key gone the control must select the default, which the last check of the loop
        // relies on.
        forget(c.option);
        auto control = pfui::make<PingOptionSegmentedControl>(QRectF(0, 0, c.width, 24));
        auto option = PingOptions::optionWithIdentifier(c.option);
        control->setPingOption(option);
        ASSERT_EQ(control->segmentCount(), static_cast<long>(option->values().size()));
        for (long i = 0; i < control->segmentCount(); ++i)
            EXPECT_EQ(control->widthForSegment(i), c.segment);
        EXPECT_EQ(control->labelForSegment(control->selectedSegment()),
                  option->defaultValue()->label());
    }
    // One control serves two options in turn, so the second click also shows that setPingOption()
    // redirects where a click is stored.
    auto control = pfui::make<PingOptionSegmentedControl>(QRectF(0, 0, 400, 24));
    control->setPingOption(PingOptions::optionWithIdentifier(PingOptionTimeout));
    // The first timeout segment is "Off", stored as the double -1.0. For the count, "without
    // limit" is the last segment and is stored as the integer -1, so the position and the number
    // type both depend on the option.
    control->clickSegment(0);
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().objectForKey(
                  PingOptions::optionWithIdentifier(PingOptionTimeout)->defaultsKey()),
              pf::Value(-1.0));
    control->setPingOption(PingOptions::optionWithIdentifier(PingOptionCount));
    control->clickSegment(5);
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().objectForKey(
                  PingOptions::optionWithIdentifier(PingOptionCount)->defaultsKey()),
              pf::Value(std::int64_t {-1}));
    // The clicks wrote to defaults that later tests read as well, so both keys are removed again.
    forget(PingOptionCount);
    forget(PingOptionTimeout);
}

TEST(PingOptionsTest, RowHeightsFollowTheDescriptionsUtf8Bytes)
{
    struct Case
    {
        const char *name;
        std::string desc;
        double height;
    };
    // Forty letters but 80 bytes. Counted in letters the text would stay below 60 and get height
    // 80; counted in bytes it lands in the middle step and gets 96.
    std::string twoByteLetters;
    for (int i = 0; i < 40; ++i)
        twoByteLetters += "\u00e9";
    // The rows sit on either side of both steps: up to 59 bytes gives 80, 60 to 119 gives 96, and
    // 120 bytes gives 120.
    const Case cases[] = {
        {"59 bytes", std::string(59, 'x'), 80},      {"60 bytes", std::string(60, 'x'), 96},
        {"119 bytes", std::string(119, 'x'), 96},    {"120 bytes", std::string(120, 'x'), 120},
        {"40 two-byte letters", twoByteLetters, 96},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PingSettingsViewController::heightForDescription(c.desc), c.height);
    }
    std::vector<double> heights;
    for (const auto &option : PingOptions::all())
        heights.push_back(PingSettingsViewController::heightForDescription(option->desc()));
    // In the order of PingOptions::all(). Editing a description can push it over a step and change
    // its height here; the first value, 120, is also the row height that the options sheet test
    // expects.
    EXPECT_EQ(heights, (std::vector<double> {120, 80, 80, 96, 80}));
}

TEST(PingTextsTest, MillisecondsUseAFullStopInEveryLocale)
{
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    struct Case
    {
        double milliseconds;
        const char *text;
    };
    // uselocale() changes the locale of the calling thread only. The previous one is put back
    // before the comma locale goes out of scope, and the loop uses EXPECT, not ASSERT, so a failed
    // row cannot skip that step.
    const locale_t previous = uselocale(comma.get());
    // The number of decimals follows the value before rounding: two below 100 and one from 100 on.
    // So 99.996 rounds up to "100.00" while an exact 100 gives "100.0".
    for (const Case c : {Case {12.3456, "12.35"}, Case {99.994, "99.99"}, Case {99.996, "100.00"},
                         Case {100.0, "100.0"}, Case {0.0, "0.00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PingViewController::millisecondText(c.milliseconds), c.text);
    }
    uselocale(previous);
}

// The program's window on the ping tab, alerts answered at once.
class PingScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown(),
        // which then works on a window that was never shown.
        if (!g_sandbox)
            GTEST_SKIP() << "no ping sandbox: " << g_whyNot;
        setUpProgramForTests();
        m_sink = RecordingAnalyticsSink::install();
        // Answers with the first button at once, so no alert waits for a user, and keeps both
        // texts joined by " | ". Tests cut at that mark to compare the message alone.
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText() + " | " + alert.informativeText());
            return pfui::Alert::FirstButtonReturn;
        });
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        m_screen = m_shown.show<PingViewController>(TabID::Ping);
        ASSERT_TRUE(m_screen);
        // All five options are reset first, since an earlier test may have left its choices
        // behind. The two stores must follow, or this loop would erase them. Two requests 0.2 s
        // apart keep a run short.
        for (const char *option : {PingOptionType, PingOptionCount, PingOptionWait,
                                   PingOptionTimeout, PingOptionPacketSize})
            forget(option);
        store(PingOptionWait, pf::Value(0.2));
        store(PingOptionCount, pf::Value(std::int64_t {2}));
        // Drops the lines logged while the window opened and the tab was shown, so event counts
        // start with the test's own actions.
        m_sink->clear();
    }

    void TearDown() override
    {
        m_shown.closeMainWindow();
        // The responder holds a pointer to this fixture and has to go before the fixture is
        // destroyed.
        pfui::Alert::setTestResponder({});
    }

    // Starts a run of the text; whether it started.
    bool start(const std::string &host)
    {
        // Takes the user's path, text in the field and then Enter. The result is true as soon as
        // the run is under way, which is before the host has resolved; it is false when the start
        // is refused, as with a wait longer than the timeout.
        m_screen->searchField()->setStringValue(host);
        m_screen->searchFieldEnterAction(nullptr);
        return m_screen->actionInProgress();
    }
    // Spins the main loop until the run ends or the seconds are over, so a run that hangs fails
    // the test instead of blocking it. It reports the end of a run and not its success: failed
    // runs finish too.
    bool finished(double seconds = 10.0)
    {
        return pf::runMainLoopUntil([this] { return !m_screen->actionInProgress(); }, seconds);
    }

    // A missing cell and a cell without a value both read as "(none)", so a comparison fails with
    // readable text instead of dereferencing null.
    std::string cell(PingStatType type) const
    {
        auto stat = m_screen->stat(type);
        return stat && stat->value() ? *stat->value() : "(none)";
    }
    // The table's rows, top first, as "label | value".
    std::vector<std::string> rows() const
    {
        auto table = m_screen->responsesTableView();
        std::vector<std::string> shown;
        for (long row = 0; row < table->numberOfRows(); ++row)
            shown.push_back(table->displayedString(0, row) + " | "
                            + table->displayedString(1, row));
        return shown;
    }
    // Counts lines that are equal as a whole, so the text must match the sink's format exactly.
    long eventsNamed(const std::string &line) const
    {
        const auto lines = m_sink->lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    std::shared_ptr<RecordingAnalyticsSink> m_sink;
    TestWindow m_shown;
    std::shared_ptr<PingViewController> m_screen;
    // Grows for the whole test. Tests that expect a certain number of alerts per case clear it at
    // the start of the case.
    std::vector<std::string> m_alerts;
};

TEST_F(PingScreenTest, ARunFillsCellsRowsNewestFirstAndColoursThemAtTheEnd)
{
    struct Case
    {
        const char *name;
        std::string host;
        std::int64_t style;
        // Sets the namespace's ping group range. With true the run gets a datagram socket; with
        // false only a raw socket can be opened.
        bool everyoneMayPing;
        std::string address;
    };
    const Case cases[] = {
        {"IPv4 literal, raw socket", "127.0.0.1", 0, false, "127.0.0.1"},
        {"IPv6 literal, datagram socket", "::1", 6, true, "::1"},
        {"name by the sandbox's server, IPv4", kLoopName, 4, true, "127.0.0.1"},
        // Copied along with the name; the other lookup screens drop them too.
        {"blanks around a name", std::string(" ") + kLoopName + "\t ", 4, true, "127.0.0.1"},
        // Without its zone a link-local address names no host.
        {"link-local IPv6 with its zone", "fe80::1%lo", 0, true, "fe80::1%lo"},
    };
    std::string failure;
    // "replace" also succeeds when the address is already there, which matters because the
    // namespace outlives this test.
    ASSERT_TRUE(g_sandbox->networkNamespace().setUp({"addr replace fe80::1/64 dev lo"}, &failure))
        << failure;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pf::testing::NamespaceLan::setPingGroupRange(c.everyoneMayPing));
        store(PingOptionType, pf::Value(c.style));
        ASSERT_TRUE(start(c.host));
        // From here to the wait for the end, the checks run before the main loop turns again, so
        // they see the state that the start itself leaves. The option cells are filled by then,
        // while the reply counts are not yet known.
        EXPECT_FALSE(m_screen->stopBarButton()->isHidden());
        EXPECT_TRUE(m_screen->textModeBtn()->isHidden());
        EXPECT_FALSE(m_screen->settingsBarButton()->isEnabled());
        EXPECT_EQ(cell(PingStatType::count), "2");
        EXPECT_EQ(cell(PingStatType::wait), "0.2");
        EXPECT_EQ(cell(PingStatType::timeout), "Off");
        EXPECT_EQ(cell(PingStatType::size), "64");
        ASSERT_TRUE(finished());
        // front() is evaluated only when the check fails, and then the list has at least one
        // entry.
        EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
        // The title carries the resolved address, not the typed text: the runs by name also expect
        // the loopback address here.
        EXPECT_EQ(m_screen->graphBoxView()->title(), "Ping - " + c.address);
        EXPECT_EQ(cell(PingStatType::sent), "2");
        EXPECT_EQ(cell(PingStatType::received), "2");
        EXPECT_EQ(cell(PingStatType::lost), "0.00");
        const auto shown = rows();
        ASSERT_EQ(shown.size(), 2u);
        // Sequence numbers start at 0 and the newest row is on top, so row 0 shows "#1" and row 1
        // shows "#0".
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(shown[i].substr(0, shown[i].find(" | ")),
                      "#" + std::to_string(1 - i) + " from " + c.address)
                << "newest first";
        // The pinger keeps seconds and the rows keep milliseconds, hence the factor. Replies of 40
        // ms and 60 ms average 50 ms: the first turns green, the second red. A reply exactly at
        // the average is green.
        const double average = m_screen->pinger()->avgTimeInterval() * 1000.0;
        for (std::size_t i = 0; i < 2; ++i) {
            auto row = m_screen->response(i);
            EXPECT_EQ(row->color(),
                      row->interval() <= average ? pfui::Color::green() : pfui::Color::red());
        }
        EXPECT_TRUE(m_screen->stopBarButton()->isHidden());
        EXPECT_TRUE(m_screen->textModeBtn()->isEnabled());
        EXPECT_TRUE(m_screen->settingsBarButton()->isEnabled());
    }
    writeAppRender("ping-screen", *m_shown.window);
    // The sink is not cleared between cases, so the total has to be one start line per case.
    EXPECT_EQ(eventsNamed("event UI Action {Event ID=Ping Tab - Start Action, Action=buttonPress}"),
              long(std::size(cases)));
}

// At the window's smallest size and at a much larger one the header's
// controls keep apart, and the responses table fills its scroll view with
// both columns in view: no reply's time hides past the right edge.
TEST_F(PingScreenTest, TheHeaderAndTheResponsesFitTheWindowAtEverySize)
{
    ASSERT_TRUE(pf::testing::NamespaceLan::setPingGroupRange(true));
    ASSERT_TRUE(start("127.0.0.1"));
    ASSERT_TRUE(finished());
    auto table = m_screen->responsesTableView();
    ASSERT_EQ(table->numberOfRows(), 2);
    ASSERT_EQ(table->tableColumns().size(), 2u);
    const auto valueColumn = table->tableColumns()[1];
    // Measures the newest reply's time in the cell's own font. The column must be at least that
    // wide at each size, or the text would be cut although the column itself is in view.
    const QFontMetricsF metrics(valueColumn->dataCell()->font().toQFont());
    const double valueWidth
        = metrics.horizontalAdvance(QString::fromStdString(table->displayedString(1, 0)));
    m_shown.forEachSizeFilledBy(*table, [&](const QRectF &visible) {
        const QRectF value = table->rectOfColumn(1);
        EXPECT_LE(value.right(), visible.width());
        EXPECT_GE(value.width(), valueWidth);
        // Strict comparisons from left to right: search field, progress indicator, settings
        // button. Edges that merely touch already fail.
        EXPECT_LT(m_screen->searchField()->frame().right(),
                  m_screen->progressIndicator()->frame().left());
        EXPECT_LT(m_screen->progressIndicator()->frame().right(),
                  m_screen->settingsBarButton()->frame().left());
    });
}

TEST_F(PingScreenTest, EachProtocolChoicePingsTheLoopbackOfItsFamilyOverEitherSocketKind)
{
    using Kind = pf::IcmpSocket::Kind;
    struct Case
    {
        const char *host;
        std::int64_t style; // 0 Auto, 4 IPv4, 6 IPv6
        Kind kind;
        bool answers; // false: the address is not of the chosen family
    };
    // Two hosts, three protocol choices and two socket kinds give twelve rows. Only a choice of
    // the other family gets no answer; Auto follows the family of the address.
    const Case cases[] = {
        {"127.0.0.1", 0, Kind::Raw, true},  {"127.0.0.1", 0, Kind::Datagram, true},
        {"127.0.0.1", 4, Kind::Raw, true},  {"127.0.0.1", 4, Kind::Datagram, true},
        {"127.0.0.1", 6, Kind::Raw, false}, {"127.0.0.1", 6, Kind::Datagram, false},
        {"::1", 0, Kind::Raw, true},        {"::1", 0, Kind::Datagram, true},
        {"::1", 4, Kind::Raw, false},       {"::1", 4, Kind::Datagram, false},
        {"::1", 6, Kind::Raw, true},        {"::1", 6, Kind::Datagram, true},
    };
    // Without a limit the run is still going when its socket is examined. A run of two requests
    // might have ended by then.
    store(PingOptionCount, pf::Value(std::int64_t {-1}));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + " style " + std::to_string(c.style)
                     + (c.kind == Kind::Raw ? " raw" : " datagram"));
        m_alerts.clear();
        // Root's group is outside "1 0": only a raw socket opens then.
        ASSERT_TRUE(pf::testing::NamespaceLan::setPingGroupRange(c.kind == Kind::Datagram));
        store(PingOptionType, pf::Value(c.style));
        ASSERT_TRUE(start(c.host));
        // A host of the wrong family does not refuse the start: the run begins, finds no usable
        // address and then ends itself with one alert and an empty list.
        if (!c.answers) {
            ASSERT_TRUE(finished(5.0));
            settle();
            ASSERT_EQ(m_alerts.size(), 1u);
            const std::string family = c.style == 4 ? "IPv4" : "IPv6";
            EXPECT_EQ(m_alerts[0].substr(0, m_alerts[0].find(" | ")),
                      "\u201c" + std::string(c.host) + "\u201d has no " + family
                          + " address; the Protocol option is set to " + family + ".");
            EXPECT_EQ(m_screen->graphBoxView()->title(), "Ping - Error");
            EXPECT_TRUE(m_screen->responses()->empty());
            continue;
        }
        ASSERT_TRUE(
            pf::runMainLoopUntil([this] { return m_screen->responses()->size() >= 2; }, 5.0));
        // Read before stopAction(), while the run still has its socket open.
        const pf::IcmpSocket *socket = m_screen->pinger()->echoPing()->socket();
        ASSERT_TRUE(socket);
        EXPECT_EQ(socket->kind(), c.kind);
        EXPECT_EQ(socket->family(), std::string(c.host) == "::1" ? AF_INET6 : AF_INET);
        m_screen->stopAction(nullptr);
        EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
        EXPECT_EQ(m_screen->graphBoxView()->title(), std::string("Ping - ") + c.host);
        const auto shown = rows();
        ASSERT_GE(shown.size(), 2u);
        // An unlimited run may have added more than two rows, so the oldest one, at the bottom, is
        // the only row whose number is certain.
        EXPECT_EQ(shown.back().substr(0, shown.back().find(" | ")),
                  std::string("#0 from ") + c.host);
    }
}

TEST_F(PingScreenTest, StatisticsItemsShowTheirCellsColourOnTheThemedItemBackground)
{
    auto grid = m_screen->statsCollectionView();
    ASSERT_TRUE(grid);
    // The loop casts the item index to PingStatType, so the grid's order has to be the order of
    // that enum. A new statistic changes this number too.
    ASSERT_EQ(grid->numberOfItems(), 12);
    const auto theme = LMThemeManager::defaultManager()->currentTheme();
    for (long i = 0; i < grid->numberOfItems(); ++i) {
        SCOPED_TRACE(i);
        auto root = std::dynamic_pointer_cast<LMCollectionViewItemBg>(grid->itemAtIndex(i)->view());
        ASSERT_TRUE(root);
        EXPECT_EQ(root->backgroundColor(), theme->foregroungColor());
        ASSERT_FALSE(root->subviews().empty());
        auto tint = std::dynamic_pointer_cast<LMView>(root->subviews().front());
        ASSERT_TRUE(tint);
        EXPECT_EQ(tint->backgroundColor(),
                  m_screen->stat(static_cast<PingStatType>(i))->backgroundColor());
        // The coloured view is inset by 4 on each side: an item of 100 by 50 holds one of 92 by 42
        // at (4, 4).
        EXPECT_EQ(tint->frame(), root->bounds().adjusted(4, 4, -4, -4)) << "it grows with the item";
        // Checks the painted result as well as the properties. The pixel at x = 6 lies just inside
        // the inset and must be red; (1, 1) lies in the frame around it and must show the theme's
        // colour.
        const QImage shown = pfui::testing::renderView(*root);
        EXPECT_EQ(shown.pixelColor(6, shown.height() / 2).rgb(), QColor(Qt::red).rgb())
            << "painted in the cell's colour";
        EXPECT_EQ(shown.pixelColor(1, 1).rgb(), theme->foregroungColor().toQColor().rgb())
            << "framed by the item's background";
    }
}

TEST_F(PingScreenTest, StopEndsAnUnlimitedRunOnceAndOnlyStopIsEnabledWhileRunning)
{
    store(PingOptionCount, pf::Value(std::int64_t {-1}));
    ASSERT_TRUE(start("127.0.0.1"));
    EXPECT_EQ(cell(PingStatType::count), "\u221e");
    ASSERT_TRUE(pf::runMainLoopUntil([this] { return m_screen->responses()->size() >= 2; }, 5.0));
    // The items are made here with just a title and an action name, so validateMenuItem() has to
    // decide by the action and the state of the run.
    auto stop = pfui::make<pfui::MenuItem>("Stop", "stopAction:");
    auto refresh = pfui::make<pfui::MenuItem>("Refresh", "refreshAction:");
    EXPECT_TRUE(m_screen->validateMenuItem(stop));
    EXPECT_FALSE(m_screen->validateMenuItem(refresh));
    m_screen->stopBarButton()->sendAction();
    EXPECT_FALSE(m_screen->actionInProgress());
    EXPECT_FALSE(m_screen->validateMenuItem(stop));
    // Taken after the stop. The condition below is never true, so the loop runs for the full 0.5
    // s, longer than two waits of 0.2 s, and a reply that still came through would change the
    // count.
    const auto count = m_screen->responses()->size();
    settle();
    pf::runMainLoopUntil([] { return false; }, 0.5);
    EXPECT_EQ(m_screen->responses()->size(), count) << "no reply after the stop";
    EXPECT_EQ(eventsNamed("event UI Action {Event ID=Ping Tab - Stop Action, Action=buttonPress}"),
              1);
    // Stopping colours the rows just as a run that ends by itself does, so none may still be
    // white.
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_NE(m_screen->response(i)->color(), pfui::Color::white()) << "rows are coloured";

    ASSERT_TRUE(start("127.0.0.1"));
    EXPECT_TRUE(m_screen->responses()->empty()) << "a new run starts with an empty list";
    // The two cells start with different texts, "0" for the last time and "0.00" for the minimum.
    // No main loop has turned since the start, so no reply can have changed them.
    EXPECT_EQ(cell(PingStatType::last), "0");
    EXPECT_EQ(cell(PingStatType::min), "0.00") << "the fresh engine's statistics";
    m_screen->stopAction(nullptr);
}

// The graph of a new run shows nothing of the last one, neither its labels
// nor its scale, while the first reply is awaited.
TEST_F(PingScreenTest, ANewRunStartsWithACleanGraph)
{
    using Labels = std::vector<std::string>;
    // The scale of a graph without values, from 0 to 60 in steps of 15; only the first label
    // carries the unit.
    const Labels newGraphScale {"0ms", "15", "30", "45", "60"};
    // The header layer is fetched once and checked in both runs, so a new run has to clear this
    // very layer and not only put another in its place.
    auto lineGraph = m_screen->graphBoxView()->lineGraphView();
    auto header = lineGraph->_headerLayer();
    ASSERT_TRUE(start("127.0.0.1"));
    ASSERT_TRUE(finished());
    ASSERT_EQ(m_screen->responses()->size(), 2u);
    // Without this the later checks would prove nothing: a graph that the first run never changed
    // would look clean anyway.
    ASSERT_NE(header->yLabels(), newGraphScale) << "the replies set a scale of their own";
    ASSERT_FALSE(header->xLabels().empty());

    ASSERT_TRUE(start("127.0.0.1"));
    EXPECT_TRUE(m_screen->responses()->empty());
    EXPECT_EQ(header->yLabels(), newGraphScale);
    EXPECT_TRUE(header->xLabels().empty());
    EXPECT_TRUE(lineGraph->_lineLayer()->_values().empty());
    m_screen->stopAction(nullptr);
}

TEST_F(PingScreenTest, RefusedStartsAndFailuresEndTheRunWithOneAlert)
{
    // The first case is refused before a run exists, so the title stays as it was. The second gets
    // as far as the lookup and ends with the error title.
    struct Case
    {
        const char *name;
        const char *host;
        double wait;
        double timeout;
        std::string alert;
        std::string title;
    };
    const Case cases[] = {
        {"wait above the timeout", "127.0.0.1", 10.0, 5.0,
         "Ping cannot start: the wait of 10 s between packets is longer than the timeout of 5 s.",
         "Ping"},
        {"unknown name", "nowhere.ping.test", 0.2, -1.0,
         "Cannot find the host \u201cnowhere.ping.test\u201d: Name or service not known.",
         "Ping - Error"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        store(PingOptionWait, pf::Value(c.wait));
        store(PingOptionTimeout, pf::Value(c.timeout));
        // Puts a known title in place, so that "Ping" afterwards shows that the refused start left
        // no error title behind.
        m_screen->graphBoxView()->setTitle("Ping");
        m_screen->searchField()->setStringValue(c.host);
        // Calls the action directly because start() would answer differently for the two cases.
        // For the refused one, finished() is true at once.
        m_screen->searchFieldEnterAction(nullptr);
        ASSERT_TRUE(finished(5.0));
        settle();
        ASSERT_EQ(m_alerts.size(), 1u);
        // Compares only the beginning, so the informative text after the message is left open.
        EXPECT_EQ(m_alerts[0].substr(0, c.alert.size()), c.alert);
        EXPECT_EQ(m_screen->graphBoxView()->title(), c.title);
        EXPECT_TRUE(m_screen->responses()->empty());
        EXPECT_TRUE(m_screen->stopBarButton()->isHidden());
        EXPECT_TRUE(m_screen->settingsBarButton()->isEnabled());
    }
}

// Until its host resolves, a run has no address to name: the graph's title
// says nothing of the last run, also when the run is stopped before then.
TEST_F(PingScreenTest, ARunNamesNoAddressOfTheLastRunBeforeItsOwn)
{
    struct Case
    {
        const char *name;
        const char *lastHost;
        std::string lastTitle;
        const char *host;
    };
    // The first case leaves an error title and the second an address title; neither may show
    // through while the next host resolves. The second also changes the family, so an old address
    // would be plain to see.
    const Case cases[] = {
        {"after a failure", "nowhere.ping.test", "Ping - Error", "127.0.0.1"},
        {"after another host", "127.0.0.1", "Ping - 127.0.0.1", "::1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_screen->searchField()->setStringValue(c.lastHost);
        m_screen->searchFieldEnterAction(nullptr);
        ASSERT_TRUE(finished());
        settle();
        ASSERT_EQ(m_screen->graphBoxView()->title(), c.lastTitle);

        ASSERT_TRUE(start(c.host));
        EXPECT_EQ(m_screen->graphBoxView()->title(), "Ping") << "while the host resolves";
        // Stops without turning the main loop after the start. The settle() that follows gives a
        // late lookup result the chance to arrive, and the title must still name no address.
        m_screen->stopAction(nullptr);
        settle();
        EXPECT_EQ(m_screen->graphBoxView()->title(), "Ping") << "stopped before it resolved";
    }
    // Shows that the stopped runs left the screen usable: a run that is allowed to finish does
    // name its address.
    ASSERT_TRUE(start("127.0.0.1"));
    ASSERT_TRUE(finished());
    EXPECT_EQ(m_screen->graphBoxView()->title(), "Ping - 127.0.0.1");
}

// Requests the kernel refuses to send are neither sent nor lost: each gets
// an error row with the reason, so that such a run does not look clean.
TEST_F(PingScreenTest, EachRequestThatCannotBeSentGetsAnErrorRow)
{
    using Kind = pf::IcmpSocket::Kind;
    struct Case
    {
        const char *name;
        const char *host;
        std::string reason;
    };
    const Case cases[] = {
        // The namespace has no route but loopback's.
        {"no route", "10.9.9.9", "Network is unreachable"},
        {"loopback's subnet broadcast", "127.255.255.255",
         "Pinging a broadcast address is not allowed"},
        {"the limited broadcast", "255.255.255.255", "Pinging a broadcast address is not allowed"},
    };
    // Without a route of its own the limited broadcast is merely unreachable.
    // The route goes again however the test ends: the namespace is shared.
    std::string failure;
    ASSERT_TRUE(
        g_sandbox->networkNamespace().setUp({"route add 255.255.255.255/32 dev lo"}, &failure))
        << failure;
    // A unique_ptr used as a scope guard. "this" serves only as a non-null pointer, since the
    // deleter would not run for null, and the deleter ignores it. It is created after the route
    // was added, so a failed add removes nothing.
    const std::unique_ptr<void, void (*)(void *)> removeRoute(this, [](void *) {
        std::string failure;
        EXPECT_TRUE(
            g_sandbox->networkNamespace().setUp({"route del 255.255.255.255/32 dev lo"}, &failure))
            << failure;
    });
    for (const Kind kind : {Kind::Raw, Kind::Datagram}) {
        ASSERT_TRUE(pf::testing::NamespaceLan::setPingGroupRange(kind == Kind::Datagram));
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == Kind::Raw ? " raw" : " datagram"));
            m_alerts.clear();
            ASSERT_TRUE(start(c.host));
            ASSERT_TRUE(finished());
            settle();
            EXPECT_TRUE(m_alerts.empty());
            EXPECT_EQ(m_screen->graphBoxView()->title(), std::string("Ping - ") + c.host);
            // Both requests of the run get a row, again newest first, so request 1 stands above
            // request 0. The run goes on after the first failure and ends by its count without an
            // alert.
            EXPECT_EQ(rows(),
                      (std::vector<std::string> {
                          "Request 1 could not be sent: " + c.reason + " | ERROR",
                          "Request 0 could not be sent: " + c.reason + " | ERROR"}));
            for (std::size_t i = 0; i < m_screen->responses()->size(); ++i)
                EXPECT_EQ(m_screen->response(i)->color(), pfui::Color::red());
            EXPECT_EQ(cell(PingStatType::sent), "0");
        }
    }
}

TEST_F(PingScreenTest, ARefusedStartLeavesTheLastRunAsItWas)
{
    ASSERT_TRUE(start("127.0.0.1"));
    ASSERT_TRUE(finished());
    settle();
    ASSERT_TRUE(m_alerts.empty());
    // Kept to be compared after the refused start: the screen must still hold the same pinger, not
    // a new one with equal numbers.
    const auto pinger = m_screen->pinger();
    const auto shown = rows();
    const std::string sent = cell(PingStatType::sent);
    const std::string average = cell(PingStatType::avg);
    ASSERT_EQ(sent, "2");

    // A wait of 10 s with a timeout of 5 s is the combination that the start refuses.
    store(PingOptionWait, pf::Value(10.0));
    store(PingOptionTimeout, pf::Value(5.0));
    EXPECT_FALSE(start("127.0.0.1"));
    settle();
    EXPECT_EQ(m_alerts.size(), 1u);
    EXPECT_EQ(m_screen->pinger(), pinger) << "the run the text mode exports";
    EXPECT_EQ(rows(), shown);
    EXPECT_EQ(cell(PingStatType::sent), sent);
    EXPECT_EQ(cell(PingStatType::avg), average);
    // The defaults hold 10.0 by now, but the cell still reads 0.2: the cells take the options when
    // a start is accepted, not when the store changes.
    EXPECT_EQ(cell(PingStatType::wait), "0.2") << "the options of the run shown";
    EXPECT_FALSE(m_screen->textModeBtn()->isHidden());
}

TEST_F(PingScreenTest, ErrorRowsNumberOnFromTheNewestRowAndNeverTouchTheGraph)
{
    // The run is started only so that the screen has a pinger to pass on, then stopped and
    // emptied; the rows below come from direct calls.
    ASSERT_TRUE(start("127.0.0.1"));
    m_screen->stopAction(nullptr);
    m_screen->removeAllResponses();
    auto &pinger = *m_screen->pinger();
    m_screen->pingerDidReceiveUnexpectedPingPacket(pinger);
    m_screen->addPingResponse("192.0.2.1", 4, 12.3456);
    m_screen->pingerDidReceiveUnexpectedPingPacket(pinger);
    m_screen->addPingResponse("192.0.2.1", 4, 100.0);
    // The sequence number 4 appears twice and keeps both rows. Times in the table have two
    // decimals also from 100 on, "100.00 ms", where millisecondText() gives "100.0".
    EXPECT_EQ(rows(),
              (std::vector<std::string> {
                  "#4 from 192.0.2.1 | 100.00 ms", "Unexpected ping packet received | ERROR",
                  "#4 from 192.0.2.1 | 12.35 ms", "Unexpected ping packet received | ERROR"}));
    // response() counts from the oldest row, while the table shows the newest first. An error on
    // an empty list gets number 0; the one after sequence 4 gets 5.
    EXPECT_EQ(m_screen->response(0)->number(), 0);
    EXPECT_EQ(m_screen->response(2)->number(), 5);
    // An infinite interval lies above any finite average, which fits the rule that slower rows are
    // red when the colours are worked out again.
    EXPECT_TRUE(std::isinf(m_screen->response(2)->interval()));
    EXPECT_EQ(m_screen->response(2)->color(), pfui::Color::red());
    m_screen->reloadResponsesColor();
    EXPECT_EQ(m_screen->response(2)->color(), pfui::Color::red()) << "error rows stay red";
}

TEST_F(PingScreenTest, TheOptionsSheetShowsEveryOptionWithItsStoredChoice)
{
    // This choice is written differently in two places: the sheet's segment says "1Kb" and the
    // statistics cell of the run says "1024".
    store(PingOptionPacketSize, pf::Value(std::int64_t {1024}));
    ASSERT_TRUE(m_screen->settingsBarButton()->sendAction());
    settle();
    auto sheets = pfui::Sheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto settings
        = std::dynamic_pointer_cast<PingSettingsViewController>(sheets[0]->contentViewController());
    ASSERT_TRUE(settings && settings->tableView());
    auto table = settings->tableView();
    ASSERT_EQ(table->numberOfRows(), 5);
    std::vector<std::string> shown;
    for (long row = 0; row < 5; ++row) {
        auto view = std::dynamic_pointer_cast<PingSettingsRow>(table->viewAtColumn(-1, row, true));
        ASSERT_TRUE(view) << row;
        auto segments = view->segmentedControl();
        shown.push_back(view->titleLabel()->stringValue() + ": "
                        + segments->labelForSegment(segments->selectedSegment()));
    }
    EXPECT_EQ(shown,
              (std::vector<std::string> {"Protocol: Auto", "Count: 2", "Wait: 0.2s", "Timeout: Off",
                                         "Packet size: 1Kb"}));
    writeAppRender("ping-settings-sheet", *sheets[0]->window());
    // The rectangle of a row includes the table's spacing, so the expected height is that of the
    // description plus one spacing.
    EXPECT_EQ(table->rectOfRow(0).height(), 120 + table->intercellSpacing().height());
    // Row 1 is the count, by the order of PingOptions::all(). The raw pointer relies on the table
    // keeping its row view, so it is used before the sheet closes.
    auto *count
        = std::dynamic_pointer_cast<PingSettingsRow>(table->viewAtColumn(-1, 1, true)).get();
    count->segmentedControl()->clickSegment(5);
    // The click alone stored the choice. Closing the sheet needs no confirmation, and the next run
    // already shows the count without limit.
    sheets[0]->close();
    ASSERT_TRUE(start("127.0.0.1"));
    EXPECT_EQ(cell(PingStatType::count), "\u221e");
    EXPECT_EQ(cell(PingStatType::size), "1024");
    m_screen->stopAction(nullptr);
}

} // namespace

namespace {

// An ICMP echo message of 64 bytes with the sequence number.
pf::Data echoMessage(std::uint16_t sequence)
{
    std::vector<std::uint8_t> bytes(64, 0xab);
    bytes[0] = 8;
    bytes[1] = 0;
    bytes[2] = bytes[3] = 0;
    bytes[4] = 0x12;
    bytes[5] = 0x34;
    bytes[6] = static_cast<std::uint8_t>(sequence >> 8);
    bytes[7] = static_cast<std::uint8_t>(sequence & 0xff);
    return pf::Data(bytes.begin(), bytes.end());
}

// Gives the raw bytes of a sockaddr_in, the form in which the pinger's callbacks take a sender.
// The structure starts zeroed, so the port and the padding are zero too.
pf::Data socketAddress(const char *ipv4)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, ipv4, &address.sin_addr);
    const auto *begin = reinterpret_cast<const std::uint8_t *>(&address);
    return pf::Data(begin, begin + sizeof address);
}

TEST_F(PingScreenTest, DuplicateAndUnexpectedRepliesAndTheCsvOfTheRun)
{
    // Stopped before the main loop turns, so the pinger exists for this host but has sent nothing.
    // All the counts below therefore come from the calls made by hand.
    ASSERT_TRUE(start("127.0.0.1"));
    m_screen->stopAction(nullptr);
    auto pinger = m_screen->pinger();
    ASSERT_EQ(pinger->sentPingCount(), 0u) << "stopped before its first request";
    EchoPing &engine = *pinger->echoPing();
    const pf::Data request = echoMessage(1);
    // Dates are in seconds: sent at 1000.0 and answered at 1000.012 gives 12 ms. The second answer
    // to the same request, at 1000.020, is again measured from the sending and gives 20 ms.
    pinger->didSendPacket(engine, request, 1, pf::Date(1000.0));
    pinger->didReceivePingResponsePacket(engine, request, 1, socketAddress("192.0.2.9"),
                                         pf::Date(1000.012));
    pinger->didReceivePingResponsePacket(engine, request, 1, socketAddress("192.0.2.9"),
                                         pf::Date(1000.020));
    pinger->didReceiveUnexpectedPacket(engine, request, socketAddress("192.0.2.77"),
                                       pf::Date(1000.030));
    EXPECT_EQ(rows(),
              (std::vector<std::string> {"Unexpected ping packet received | ERROR",
                                         "#1 from 192.0.2.9 | 20.00 ms",
                                         "#1 from 192.0.2.9 | 12.00 ms"}));
    EXPECT_EQ(m_screen->response(2)->number(), 2) << "one past the newest row";
    // The duplicate adds a row and becomes the last time, but the received count stays at 1, so
    // the loss cannot drop below zero.
    EXPECT_EQ(cell(PingStatType::received), "1") << "a second reply is no new one";
    EXPECT_EQ(cell(PingStatType::last), "20.00");

    m_screen->shareAction(m_screen->textModeBtn());
    auto shown = pfui::Popover::shownPopovers();
    ASSERT_EQ(shown.size(), 1u);
    auto text
        = std::dynamic_pointer_cast<TextModeViewController>(shown[0]->contentViewController());
    ASSERT_TRUE(text);
    // The text is not there yet when the popover opens; it arrives while the main loop runs.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !text->text().empty(); }, 5.0));
    // The time column is in seconds, the summary in milliseconds. Both replies enter the timing
    // although only one counts as received: the average is (12 + 20) / 2 = 16, and the deviations
    // of 4 either way give a standard deviation of sqrt((16 + 16) / 2) = 4. The unexpected packet
    // keeps its line with empty columns and takes no part in the figures.
    EXPECT_EQ(text->text(),
              "icmp_seq,host,bytes,time\n"
              "1,192.0.2.9,64,0.012\n"
              "1,192.0.2.9,64,0.020\n"
              "Unexpected packet received,,,\n"
              "\n\n--- 127.0.0.1 ping statistics ---\n"
              "1 packets transmitted, 1 packets received, 0.0% packet loss\n"
              "round-trip min/avg/max/stddev = 12.000/16.000/20.000/4.000 ms");
    writeAppRender("ping-text-mode-popover", *shown[0]->window());
}

} // namespace
