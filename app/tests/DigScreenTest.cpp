/*
 * Tests the dig tab from its stored options to the rows, labels, popovers and alerts it shows.
 * Queries go through a wrapper script in a ToolFolder, which records the arguments and then runs
 * the real dig against a loopback server, prints a saved reply, or fails on purpose. DigScreenTest
 * opens the main window, collects alerts instead of showing them, and points the custom server at
 * 127.0.0.1. A test installs its tool with useTool(), starts a query with dig(), which turns the
 * main loop until the run ends, and then reads the screen.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/DigDetailsViewController.h>
#include <Corvane/DigOptions.h>
#include <Corvane/DigSettings.h>
#include <Corvane/DigTableCells.h>
#include <Corvane/DigViewController.h>
#include <Corvane/TabID.h>
#include <Corvane/TextModeViewController.h>
#include <Corvane/testing/AppRenders.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/LoopbackDnsServer.h>
#include <Corvane/testing/ToolFolder.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/UserDefaults.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Popover.h>
#include <pfui/Sheet.h>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Answer, authority and additional sections at once, as dig prints them.
constexpr const char *kThreeSections = R"(
; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53854 lab MX
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 29370
;; flags: qr aa rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 1, ADDITIONAL: 2

;; QUESTION SECTION:
;lab.				IN	MX

;; ANSWER SECTION:
lab.			0	IN	MX	5 mail.lab.

;; AUTHORITY SECTION:
lab.			600	IN	NS	ns.lab.

;; ADDITIONAL SECTION:
mail.lab.		0	IN	A	192.0.2.25
mail.lab.		0	IN	AAAA	2001:db8::25

;; Query time: 4 msec
;; SERVER: 127.0.0.1#53854(127.0.0.1) (UDP)
;; WHEN: Sat Dec 12 05:54:44 UTC 2026
;; MSG SIZE  rcvd: 100
)";

// Real dig 9.18 outputs: a reply dig could not fully decode, one without
// its response flag (both with warnings on standard output, not on
// standard error), and a refusal without a question section.
constexpr const char *kMalformedReply
    = R"(;; Warning: Message parser reports malformed message packet.

; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53531 malformed.example A -c IN
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 10724
;; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0
;; WARNING: Message has 2 extra bytes at end

;; QUESTION SECTION:
;malformed.example.		IN	A

;; Query time: 0 msec
;; SERVER: 127.0.0.1#53531(127.0.0.1) (UDP)
;; WHEN: Tue Dec 15 21:49:06 UTC 2026
;; MSG SIZE  rcvd: 66

)";

// The missing flag is qr: the flags line begins with rd. The warning stands on the first line,
// ahead of dig's banner, so a parser cannot count on the banner coming first.
constexpr const char *kReplyWithoutResponseFlag = R"(;; Warning: query response not set

; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53531 noqr.example A -c IN +time=2 +tries=1
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 32962
;; flags: rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0

;; QUESTION SECTION:
;noqr.example.			IN	A

;; ANSWER SECTION:
noqr.example.		300	IN	A	192.0.2.1

;; Query time: 0 msec
;; SERVER: 127.0.0.1#53531(127.0.0.1) (UDP)
;; WHEN: Tue Dec 15 21:49:06 UTC 2026
;; MSG SIZE  rcvd: 58

)";

// With QUERY: 0 the footer follows the header directly, so status, id and query time have to be
// found without any section between them.
constexpr const char *kRefusedWithoutQuestion = R"(
; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53531 refusednoq.example A -c IN
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: REFUSED, id: 47875
;; flags: qr rd ra; QUERY: 0, ANSWER: 0, AUTHORITY: 0, ADDITIONAL: 0

;; Query time: 0 msec
;; SERVER: 127.0.0.1#53531(127.0.0.1) (UDP)
;; WHEN: Tue Dec 15 21:49:06 UTC 2026
;; MSG SIZE  rcvd: 12

)";

// Real dig 9.18 output: a server that sets the tc flag over UDP and over
// TCP alike.
constexpr const char *kTruncatedOverTcp = R"(;; Truncated, retrying in TCP mode.

; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53997 big.test A -c IN +time=2 +tries=1
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 13449
;; flags: qr tc rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0

;; QUESTION SECTION:
;big.test.			IN	A

;; ANSWER SECTION:
big.test.		300	IN	A	192.0.2.7

;; Query time: 0 msec
;; SERVER: 127.0.0.1#53997(127.0.0.1) (TCP)
;; WHEN: Wed Dec 16 00:56:14 UTC 2026
;; MSG SIZE  rcvd: 42

)";

// The same answer complete, with "tc" only where it is no flag.
constexpr const char *kTcOnlyInARecord = R"(
; <<>> DiG 9.18.49-1~deb12u3-Debian <<>> @127.0.0.1 -p 53997 big.test TXT -c IN
; (1 server found)
;; global options: +cmd
;; Got answer:
;; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 13450
;; flags: qr rd ra; QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0

;; QUESTION SECTION:
;big.test.			IN	TXT

;; ANSWER SECTION:
big.test.		300	IN	TXT	"tc"

;; Query time: 0 msec
;; SERVER: 127.0.0.1#53997(127.0.0.1) (UDP)
;; WHEN: Wed Dec 16 00:56:14 UTC 2026
;; MSG SIZE  rcvd: 45

)";

// A name server on a free loopback port that takes every query and never
// answers.
class SilentNameServer
{
public:
    // Being bound is enough and nothing ever reads the socket: a query to an unbound port could be
    // rejected at once, while here the sender has to wait. SOCK_CLOEXEC keeps the tools started by
    // the test from inheriting the descriptor.
    SilentNameServer() : m_socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        // The zeroed address leaves the port at 0, which lets the kernel choose a free one;
        // getsockname() then reads back which it chose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // Each step needs the one before it, so a failure anywhere leaves m_port at 0 for the test
        // to notice.
        if (m_socket >= 0
            && ::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~SilentNameServer()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // A copy would close the same descriptor a second time.
    SilentNameServer(const SilentNameServer &) = delete;
    SilentNameServer &operator=(const SilentNameServer &) = delete;

    // 0 when no port could be taken.
    int port() const { return m_port; }

private:
    // Negative when the socket could not be created, in which case there is nothing to close.
    int m_socket;
    int m_port = 0;
};

// Writes the text under the option's own key without checking that the option lists it. The
// identifier must be a known one, as the result of the lookup is used directly.
void storeOption(const char *identifier, const std::string &value)
{
    pf::UserDefaults::standardUserDefaults().setObject(
        DigOptions::optionWithIdentifier(identifier)->defaultsKey(), value);
}

// Passing nullopt removes the key, which is not the same as storing an empty text: customServer()
// then gives nullopt instead of "".
void setCustomServer(const std::optional<std::string> &server)
{
    auto &defaults = pf::UserDefaults::standardUserDefaults();
    if (server)
        defaults.setObject(DigCustomServerKey, *server);
    else
        defaults.removeObjectForKey(DigCustomServerKey);
}

TEST(DigOptionsTest, StoredTextsSelectValuesExactlyAndUnknownOnesGiveTheDefault)
{
    setUpProgramForTests();
    struct Case
    {
        const char *name;
        const char *option;
        // With nullopt the key is removed before the check, so nothing from the previous case
        // remains.
        std::optional<pf::Value> stored;
        std::string label;
        // What the key reads as once the selected value has been asked for.
        std::string after;
    };
    // The number 4 reads as the text "4", which the class option does not list, so the result is
    // the default "IN".
    const Case cases[] = {
        {"nothing stored", DigOptionServer, std::nullopt, "Google (8.8.8.8)", "8.8.8.8"},
        {"case matters", DigOptionType, pf::Value("a"), "A", "A"},
        {"custom", DigOptionServer, pf::Value("custom"), "Custom", "custom"},
        {"a number reads as its text", DigOptionClass, pf::Value(std::int64_t {4}), "IN - Internet",
         "IN"},
        {"a listed value", DigOptionType, pf::Value("MX"), "MX", "MX"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto option = DigOptions::optionWithIdentifier(c.option);
        auto &defaults = pf::UserDefaults::standardUserDefaults();
        if (c.stored)
            defaults.setObject(option->defaultsKey(), *c.stored);
        else
            defaults.removeObjectForKey(option->defaultsKey());
        // Asking for the selection also replaces an unknown stored text: after "a" was stored, the
        // label is "A" and the key then reads "A". The check of the key therefore has to come
        // second.
        EXPECT_EQ(option->selectedValue()->label(), c.label);
        EXPECT_EQ(defaults.stringForKey(option->defaultsKey()), c.after);
    }
    EXPECT_EQ(DigOptions::optionWithIdentifier(DigOptionType)->defaultsKey(),
              "DigOption.selected.DIG_OPTION_TYPE");
    // Two values are equal when their stored texts are, here "IN", whatever their labels and
    // default flags say.
    DigOptionValue in("IN - Internet", "IN", true);
    DigOptionValue otherLabel("Internet", "IN", false);
    EXPECT_TRUE(in.isEqual(&otherLabel));
    EXPECT_FALSE(in.isEqual(nullptr));
    std::vector<std::string> order;
    for (const auto &option : DigOptions::all())
        order.push_back(option->identifier());
    // The settings sheet shows its rows in this order, and its test finds the cells by index.
    EXPECT_EQ(order,
              (std::vector<std::string> {DigOptionType, DigOptionServer, DigOptionClass,
                                         DigOptionSection}));
    // The sections option comes last and is of the multiple kind; the settings sheet leaves it
    // out.
    EXPECT_TRUE(std::dynamic_pointer_cast<DigOptionMultiple>(DigOptions::all().back()));
    setCustomServer(std::nullopt);
    EXPECT_FALSE(DigOptions::customServer());
    setCustomServer("");
    EXPECT_EQ(DigOptions::customServer(), "");
}

TEST(DigOptionsTest, ACustomServerMustBeAnAddressOrAHostName)
{
    struct Case
    {
        std::string server;
        bool usable;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"  127.0.0.1\n", true},
        {"::1", true},
        {"fe80::1%lo", true},
        {"ns1.example.test", true},
        {"ns1.example.test.", true},
        {"a-b.c", true},
        {std::string(63, 'a') + ".test", true},
        {"", false},
        {"  ", false},
        {"127.0.0.1 -p 1", false},
        {"-t", false},
        {"+trace", false},
        {"fe80::1%nosuchif0", false},
        {"-a.test", false},
        {"a-.test", false},
        {"a..test", false},
        {std::string(64, 'a') + ".test", false},
        {std::string(254, 'a'), false},
        {"caf\u00e9.test", false},
        {"..", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.server + "\"");
        // The function returns the problem as text, so a usable server is one that gives no value.
        EXPECT_EQ(!DigOptions::customServerProblem(c.server).has_value(), c.usable);
    }
    // Builds three labels of 63 characters and one of 61, joined by three dots: 189 + 61 + 3 =
    // 253.
    std::string longest;
    for (int i = 0; i < 4; ++i)
        longest += std::string(i < 3 ? 63 : 61, 'a') + (i < 3 ? "." : "");
    ASSERT_EQ(longest.size(), 253u);
    EXPECT_FALSE(DigOptions::customServerProblem(longest));
    // The added letter makes the last label 62 long, which is still allowed, so only the total of
    // 254 can be the reason for the refusal.
    EXPECT_TRUE(DigOptions::customServerProblem(longest + "a"));
}

// dig asks a server named so at the address the C library reads, another
// one than the reader sees ("010.0.0.1" is 8.0.0.1).
TEST(DigOptionsTest, ACustomServerInAShorthandIPv4FormIsRefused)
{
    for (const char *server :
         {"127.1", "010.0.0.1", "0x7f.0.0.1", "2130706433", "192.168.010.020", " 0177.0.0.1 "}) {
        SCOPED_TRACE(server);
        const auto problem = DigOptions::customServerProblem(server);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("would be read as another address. Write an IPv4 address as four "
                                "decimal numbers"),
                  std::string::npos)
            << *problem;
    }
    // Digits alone do not make a shorthand: "ns1.127.test" and "1.example" are ordinary host
    // names.
    for (const char *server : {"127.0.0.1", "10.0.0.1", "ns1.127.test", "1.example"}) {
        SCOPED_TRACE(server);
        EXPECT_FALSE(DigOptions::customServerProblem(server));
    }
}

// The program's window on the dig tab; alerts answered at once and kept.
class DigScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setUpProgramForTests();
        // Set before the window opens, so that no alert can wait for a click. Title and details
        // are joined with a blank, and tests search that one text.
        pfui::Alert::setTestResponder([this](pfui::Alert &alert, bool) {
            m_alerts.push_back(alert.messageText() + " " + alert.informativeText());
            return pfui::Alert::FirstButtonReturn;
        });
        m_shown = showMainWindow();
        ASSERT_TRUE(m_shown.window);
        m_screen = m_shown.show<DigViewController>(TabID::Dig);
        ASSERT_TRUE(m_screen);
        // Clears the options first, so that type, class and server start from their defaults, and
        // then selects the custom server on loopback.
        for (const auto &option : DigOptions::all())
            pf::UserDefaults::standardUserDefaults().removeObjectForKey(option->defaultsKey());
        storeOption(DigOptionServer, "custom");
        setCustomServer("127.0.0.1");
    }

    void TearDown() override
    {
        // The responder refers to this fixture, so it has to be taken away before the fixture
        // goes. Closing the window first means that an alert raised on the way is still answered.
        m_shown.closeMainWindow();
        pfui::Alert::setTestResponder({});
    }

    // Points the screen at a wrapper running the command.
    void useTool(const std::string &command)
    {
        auto runner = m_folder.tool("dig", command);
        ASSERT_TRUE(runner);
        // The factory hands out the same runner for each query until the next call replaces it.
        // Since the wrapper is always named "dig", runs("dig") finds its arguments whatever
        // command stands behind it.
        m_screen->setRunnerFactory([runner] { return runner; });
    }

    // Runs the text; whether the screen started a run, after it ended.
    bool dig(const std::string &text)
    {
        m_screen->searchField()->setStringValue(text);
        m_screen->searchFieldEnterAction(nullptr);
        // Has to be read before the main loop turns, because afterwards the action is over whether
        // or not it ever started.
        const bool started = m_screen->actionInProgress();
        EXPECT_TRUE(pf::runMainLoopUntil([this] { return !m_screen->actionInProgress(); }, 10.0));
        return started;
    }

    // Each table row as the cells show it: "## Answer" for a header,
    // "type value class ttl [priority]" for a record.
    std::vector<std::string> shownRows()
    {
        auto table = m_screen->tableView();
        std::vector<std::string> shown;
        for (long row = 0; row < table->numberOfRows(); ++row) {
            auto view = table->viewAtColumn(0, row, true);
            if (auto header = std::dynamic_pointer_cast<DigTableSectionHeaderView>(view)) {
                shown.push_back("## " + header->textField()->stringValue());
            } else if (auto cell = std::dynamic_pointer_cast<DigTableCellView>(view)) {
                std::string text = cell->typeLabel->stringValue() + " "
                    + cell->valueLabel->stringValue() + " " + cell->classLabel->stringValue() + " "
                    + cell->ttlLabel->stringValue();
                // Appended only when the cell shows it, so a priority left visible on an A record
                // would make the comparison fail.
                if (!cell->priorityLabelContainer->isHidden())
                    text += " [" + cell->priorityLabel->stringValue() + "]";
                shown.push_back(text);
            } else {
                // Keeps a place for a row without a known view, so that it shows up as a
                // difference instead of shortening the list.
                shown.push_back("(no view)");
            }
        }
        return shown;
    }

    // Joins status, message id and query time, for example "NOERROR 29370 4 msec".
    std::string header() const
    {
        return m_screen->statusLabel()->stringValue() + " " + m_screen->idLabel()->stringValue()
            + " " + m_screen->qtimeLabel()->stringValue();
    }

    // Declared first and so destroyed last: the wrapper and the fixture files exist until the
    // screen and the window members are gone.
    ToolFolder m_folder;
    TestWindow m_shown;
    std::shared_ptr<DigViewController> m_screen;
    std::vector<std::string> m_alerts;
};

TEST_F(DigScreenTest, QueriesALoopbackServerAndShowsEachSection)
{
    // The SRV option gives target, port, priority and weight (5060, 1, 5), while dig prints
    // priority, weight, port and target, hence "1 5 5060 sip.dig.test." in the table below.
    LoopbackDnsServer dns({"www.dig.test,192.0.2.10,2001:db8::10"},
                          {"--mx-host=dig.test,mail.dig.test,10",
                           "--txt-record=dig.test,v=spf1 -all",
                           "--srv-host=_sip._tcp.dig.test,sip.dig.test,5060,1,5"});
    // Without the wait, the first query could reach the port before the server has opened it.
    ASSERT_TRUE(dns.waitUntilListening());
    // The port is set in the wrapper because the screen passes a server address alone. "$@" adds
    // the screen's own arguments, and one try of two seconds keeps a failing query short.
    useTool("/usr/bin/dig -p " + std::to_string(dns.port()) + " +time=2 +tries=1 \"$@\"");
    struct Case
    {
        const char *type;
        const char *domain;
        std::string status;
        std::vector<std::string> rows;
    };
    // An MX priority is taken out of the value and shown in its own label, here [10], while an SRV
    // record keeps its numbers in the value. A name that does not exist gives a status and no
    // rows, and is not treated as an error.
    const Case cases[] = {
        {"A", "www.dig.test", "NOERROR", {"## Answer", "A 192.0.2.10 IN 0"}},
        {"AAAA", "www.dig.test", "NOERROR", {"## Answer", "AAAA 2001:db8::10 IN 0"}},
        {"MX", "dig.test", "NOERROR", {"## Answer", "MX mail.dig.test. IN 0 [10]"}},
        {"TXT", "dig.test", "NOERROR", {"## Answer", "TXT \"v=spf1 -all\" IN 0"}},
        {"SRV", "_sip._tcp.dig.test", "NOERROR", {"## Answer", "SRV 1 5 5060 sip.dig.test. IN 0"}},
        {"A", "nowhere.dig.test", "NXDOMAIN", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.domain);
        storeOption(DigOptionType, c.type);
        EXPECT_TRUE(dig(c.domain));
        EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
        EXPECT_EQ(m_screen->statusLabel()->stringValue(), c.status);
        EXPECT_FALSE(m_screen->idLabel()->stringValue().empty());
        EXPECT_NE(m_screen->qtimeLabel()->stringValue().find("msec"), std::string::npos);
        EXPECT_EQ(shownRows(), c.rows);
        EXPECT_TRUE(m_screen->textModeBtn()->isEnabled());
    }
    // The wrapper appends, so the file now holds the arguments of all the cases and the SRV query
    // is searched for within it. The order is server, name, type and then the class after "-c".
    EXPECT_NE(m_folder.runs("dig").find("@127.0.0.1\n_sip._tcp.dig.test\nSRV\n-c\nIN\n"),
              std::string::npos);
}

TEST_F(DigScreenTest, ThreeSectionsWithHeadersDetailsAndRawText)
{
    const std::string fixture = (m_folder.path() / "three.txt").string();
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the tool reads it.
    std::ofstream(fixture) << kThreeSections;
    useTool("cat '" + fixture + "'");
    EXPECT_TRUE(dig("lab"));
    EXPECT_EQ(header(), "NOERROR 29370 4 msec");
    // Three headers and four records make seven rows. The question section, which dig prints as a
    // comment, gives none.
    EXPECT_EQ(shownRows(),
              (std::vector<std::string> {"## Answer", "MX mail.lab. IN 0 [5]", "## Authority",
                                         "NS ns.lab. IN 600", "## Additional", "A 192.0.2.25 IN 0",
                                         "AAAA 2001:db8::25 IN 0"}));
    auto table = m_screen->tableView();
    // The row rectangle includes the spacing between rows, so it is taken off to get the height of
    // the row itself: 42 for a header, 64 for a record.
    EXPECT_EQ(table->rectOfRow(0).height() - table->intercellSpacing().height(), 42.0);
    EXPECT_EQ(table->rectOfRow(1).height() - table->intercellSpacing().height(), 64.0);
    writeAppRender("dig-screen", *m_shown.window);

    // Row 2 is the "Authority" header. It stays selected and opens no popover, whereas the MX
    // record in row 1 opens its details and loses the selection again.
    table->selectRow(2);
    EXPECT_TRUE(pfui::Popover::shownPopovers().empty()) << "a header opens nothing";
    EXPECT_EQ(table->selectedRow(), 2);
    table->selectRow(1);
    auto shown = pfui::Popover::shownPopovers();
    ASSERT_EQ(shown.size(), 1u);
    auto details
        = std::dynamic_pointer_cast<DigDetailsViewController>(shown[0]->contentViewController());
    ASSERT_TRUE(details && details->textView());
    EXPECT_EQ(details->textView()->string(), "mail.lab.") << "the data, not the priority";
    EXPECT_EQ(details->textView()->textContainerInset(), QSizeF(10, 10));
    EXPECT_EQ(table->selectedRow(), -1);
    writeAppRender("dig-details-popover", *shown[0]->window());
    shown[0]->close();
    // The result is not checked: if the application stays active after the popover closes, the
    // test goes on after one second.
    pf::runMainLoopUntil(
        [] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }, 1.0);

    m_screen->shareAction(m_screen->textModeBtn());
    shown = pfui::Popover::shownPopovers();
    // Exactly one popover also means that the details popover closed above is no longer listed.
    ASSERT_EQ(shown.size(), 1u);
    auto text
        = std::dynamic_pointer_cast<TextModeViewController>(shown[0]->contentViewController());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), m_screen->digResponse()->raw());
    EXPECT_NE(text->text().find("ADDITIONAL SECTION"), std::string::npos);
}

TEST_F(DigScreenTest, ArgumentsFollowTheServerOptionAndRefusedTextsStartNoProcess)
{
    // "true" prints nothing and ends at once, so a query that does start is recorded by the
    // wrapper and ends in the alert for a missing answer.
    useTool("true");
    struct Case
    {
        const char *name;
        std::string server;
        // With nullopt the custom server is removed from the defaults, not stored as empty.
        std::optional<std::string> custom;
        std::string text;
        std::string firstArgument; // empty: refused, no process
        std::string queried = {}; // as dig gets it; empty: the text itself
    };
    const Case cases[] = {
        {"defaults", "8.8.8.8", std::nullopt, "example.test", "@8.8.8.8"},
        {"custom never stored", "custom", std::nullopt, "example.test", "@8.8.8.8"},
        {"custom trimmed", "custom", "  127.0.0.1 ", "example.test", "@127.0.0.1"},
        {"IPv6 custom", "custom", "::1", "example.test", "@::1"},
        {"zoned custom", "custom", "fe80::1%lo", "example.test", "@fe80::1%lo"},
        {"public server unchanged", "208.67.222.222", "not a server!", "example.test",
         "@208.67.222.222"},
        {"empty custom", "custom", "", "example.test", ""},
        {"blank custom", "custom", "  ", "example.test", ""},
        {"custom with an option", "custom", "127.0.0.1 -p 1", "example.test", ""},
        {"custom that is an option", "custom", "-t", "example.test", ""},
        {"custom too long", "custom", std::string(254, 'a'), "example.test", ""},
        {"reverse lookup option", "8.8.8.8", std::nullopt, "-x", ""},
        {"trace option", "8.8.8.8", std::nullopt, "+trace", ""},
        {"other server", "8.8.8.8", std::nullopt, "@192.0.2.1", ""},
        {"text dig stops reading at", "8.8.8.8", std::nullopt, "%x", ""},
        {"two lines", "8.8.8.8", std::nullopt, "example.test\nexample.org", ""},
        // Names dig would take for a type or class go fully qualified.
        {"country domain that is a class", "8.8.8.8", std::nullopt, "ch", "@8.8.8.8", "ch."},
        {"name that is a type", "8.8.8.8", std::nullopt, "MX", "@8.8.8.8", "MX."},
        {"generic type", "8.8.8.8", std::nullopt, "type65", "@8.8.8.8", "type65."},
        {"generic class", "8.8.8.8", std::nullopt, "Class3", "@8.8.8.8", "Class3."},
        {"single label", "8.8.8.8", std::nullopt, "localhost", "@8.8.8.8"},
        {"type-like label with a dot", "8.8.8.8", std::nullopt, "mx.test", "@8.8.8.8"},
        {"type-like prefix", "8.8.8.8", std::nullopt, "type65x", "@8.8.8.8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The wrapper appends to this file, so one left from the case before would make ran() true
        // and spoil the exact comparison below.
        std::remove(m_folder.runsFile("dig").c_str());
        m_alerts.clear();
        storeOption(DigOptionServer, c.server);
        setCustomServer(c.custom);
        // Starts from one known entry, so that it is plain whether the text of this case was added
        // in front of it.
        m_screen->searchField()->setRecentSearches({"kept.test"});
        m_screen->searchField()->setStringValue(c.text);
        // Commits through the field instead of calling the screen's action as dig() does, because
        // the recent searches are checked as well.
        m_screen->searchField()->commitSearch();
        const bool started = m_screen->actionInProgress();
        EXPECT_TRUE(pf::runMainLoopUntil([this] { return !m_screen->actionInProgress(); }, 10.0));
        EXPECT_EQ(started, !c.firstArgument.empty());
        // A text dig would misread is no recent search to offer again; one
        // held back only by the server setting stays.
        const bool textRefused = c.firstArgument.empty() && !c.custom;
        // Each refused row that has a custom server is refused because of that server. So "-x"
        // leaves only "kept.test", while the empty custom server still puts "example.test" in
        // front of it.
        const std::vector<std::string> offered = textRefused
            ? std::vector<std::string> {"kept.test"}
            : std::vector<std::string> {c.text, "kept.test"};
        EXPECT_EQ(m_screen->searchField()->recentSearches(), offered);
        EXPECT_EQ(m_folder.ran("dig"), !c.firstArgument.empty());
        if (!c.firstArgument.empty()) {
            EXPECT_EQ(m_folder.runs("dig"),
                      c.firstArgument + "\n" + (c.queried.empty() ? c.text : c.queried)
                          + "\nA\n-c\nIN\n");
        }
        EXPECT_EQ(m_alerts.size(), 1u) << "refused, or no answer from a tool that prints nothing";
        EXPECT_FALSE(m_screen->actionInProgress());
    }
}

// dig run by the program (its output no terminal) never converts a name
// with non-ASCII letters: it would ask for the raw UTF-8 bytes.
TEST_F(DigScreenTest, NamesReachDigInTheFormEveryScreenLooksUp)
{
    // The server knows the name in its converted form only, so a query with the raw letters would
    // not get this address.
    LoopbackDnsServer dns({"xn--bcher-kva.dig.test,192.0.2.11"});
    ASSERT_TRUE(dns.waitUntilListening());
    useTool("/usr/bin/dig -p " + std::to_string(dns.port()) + " +time=2 +tries=1 \"$@\"");
    struct Case
    {
        std::string text;
        std::string queried; // as dig gets it; empty: refused, no process
    };
    // Case and outer blanks are evened out and a final dot is kept. The empty label between two
    // dots is refused, and so are the full width "@" and "%", which would turn into characters
    // that dig reads specially.
    const Case cases[] = {
        {"b\u00fccher.dig.test", "xn--bcher-kva.dig.test"},
        {" B\u00dcCHER.dig.test. ", "xn--bcher-kva.dig.test."},
        {"b\u00fccher..dig.test", ""},
        {"\uff20192.0.2.1", ""},
        {"\uff05x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::remove(m_folder.runsFile("dig").c_str());
        m_alerts.clear();
        // The return value of dig() shows that a refused name does not even start an action, and
        // the missing record file that no process ran.
        EXPECT_EQ(dig(c.text), !c.queried.empty());
        EXPECT_EQ(m_folder.ran("dig"), !c.queried.empty());
        if (c.queried.empty()) {
            EXPECT_EQ(m_alerts.size(), 1u);
            continue;
        }
        EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
        EXPECT_EQ(m_folder.runs("dig"), "@127.0.0.1\n" + c.queried + "\nA\n-c\nIN\n");
        EXPECT_EQ(m_screen->statusLabel()->stringValue(), "NOERROR");
        EXPECT_EQ(shownRows(), (std::vector<std::string> {"## Answer", "A 192.0.2.11 IN 0"}));
    }
}

TEST_F(DigScreenTest, FailuresThatLookLikeEmptyAnswersSayWhy)
{
    const std::string fixture = (m_folder.path() / "three.txt").string();
    std::ofstream(fixture) << kThreeSections;
    // Nothing is bound to this port, so dig finds no server behind it.
    const int closedPort = LoopbackDnsServer::freeLoopbackPort(SOCK_DGRAM);
    struct Case
    {
        const char *name;
        std::string command; // empty: no dig installed
        std::string alert; // empty: no alert, the answer shown
        bool started;
    };
    // The byte \377 cannot occur in UTF-8, which makes that output unreadable as text. The quotes
    // in "couldn't" close the shell string, add a quoted apostrophe and open the string again. In
    // the unreadable answer the reason comes before dig's footer, so taking the last line as the
    // reason would be wrong.
    const Case cases[] = {
        {"warning beside a good answer",
         "/bin/sh -c \"cat '" + fixture + "'; echo ';; Warning, ID mismatch' >&2\"", "", true},
        {"nothing listening",
         "/usr/bin/dig -p " + std::to_string(closedPort) + " +time=1 +tries=1 \"$@\"",
         "no servers could be reached", true},
        {"not UTF-8", "printf '\\377\\n'", "not text", true},
        {"only an error", "echo 'dig: couldn'\"'\"'t get address for x' >&2; exit 1",
         "couldn't get address", true},
        // dig's footer follows every answer and gives no reason.
        {"unreadable answer",
         "printf ';; communications error to 127.0.0.1#53: timed out\\n;; Query time: 0 "
         "msec\\n;; SERVER: 127.0.0.1#53(127.0.0.1) (UDP)\\n;; MSG SIZE  rcvd: 12\\n'",
         "read. dig: \"communications error to 127.0.0.1#53: timed out\"", true},
        {"no dig", "", "bind9-dnsutils", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        // A factory that returns no runner stands for a system without dig: no action starts, and
        // the alert names the package to install.
        if (c.command.empty())
            m_screen->setRunnerFactory([] { return nullptr; });
        else
            useTool(c.command);
        EXPECT_EQ(dig("lab"), c.started);
        if (c.alert.empty()) {
            EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
            // The seven rows of the fixture must all be there: a warning on standard error does
            // not spoil a good answer, it is only added to the raw text.
            EXPECT_EQ(m_screen->rows().size(), 7u);
            EXPECT_NE(m_screen->rawText().find("Warning, ID mismatch"), std::string::npos);
        } else {
            // Stops here when there is no alert, because the next line reads the first one.
            ASSERT_EQ(m_alerts.size(), 1u);
            EXPECT_NE(m_alerts[0].find(c.alert), std::string::npos) << m_alerts[0];
            EXPECT_TRUE(m_screen->rows().empty());
            EXPECT_FALSE(m_screen->textModeBtn()->isEnabled());
        }
    }
}

TEST_F(DigScreenTest, WarningsOnStandardOutputAreShownBesideTheAnswer)
{
    struct Case
    {
        const char *name;
        const char *output;
        std::string header;
        std::vector<std::string> rows;
        std::string warning;
    };
    // The malformed reply claims one answer in its header but prints no answer section, so it
    // gives warnings and no rows. Its second warning stands in the middle of the header lines. The
    // truncated reply shows that the note is built from the tc flag, while dig's own line about
    // retrying over TCP is not repeated as a warning. The text "tc" in a TXT record must not set
    // it off.
    const Case cases[] = {
        {"malformed reply",
         kMalformedReply,
         "NOERROR 10724 0 msec",
         {},
         ";; Warning: Message parser reports malformed message packet.\n"
         ";; WARNING: Message has 2 extra bytes at end"},
        {"no response flag",
         kReplyWithoutResponseFlag,
         "NOERROR 32962 0 msec",
         {"## Answer", "A 192.0.2.1 IN 300"},
         ";; Warning: query response not set"},
        {"refused without a question", kRefusedWithoutQuestion, "REFUSED 47875 0 msec", {}, ""},
        {"truncated answer",
         kTruncatedOverTcp,
         "NOERROR 13449 0 msec",
         {"## Answer", "A 192.0.2.7 IN 300"},
         "The server cut this answer short (flag tc): records may be missing."},
        {"tc only in a record",
         kTcOnlyInARecord,
         "NOERROR 13450 0 msec",
         {"## Answer", "TXT \"tc\" IN 300"},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        const std::string fixture = (m_folder.path() / "reply.txt").string();
        std::ofstream(fixture) << c.output;
        // Every case also writes one line to standard error, so both sources are joined each time,
        // even where standard output has no warning.
        useTool("/bin/sh -c \"cat '" + fixture + "'; echo ';; Warning, ID mismatch' >&2\"");
        EXPECT_TRUE(dig("lab"));
        EXPECT_TRUE(m_alerts.empty()) << m_alerts.front();
        EXPECT_EQ(header(), c.header);
        EXPECT_EQ(shownRows(), c.rows);
        // Those of standard output first, then that of standard error.
        const std::string warning
            = (c.warning.empty() ? "" : c.warning + "\n") + ";; Warning, ID mismatch";
        EXPECT_EQ(m_screen->warning(), warning);
        // The same warnings stand in the raw text under their own heading, so the text view shows
        // them too.
        EXPECT_NE(m_screen->rawText().find("dig warned:\n" + warning), std::string::npos);
    }
}

TEST_F(DigScreenTest, DigStoppedAtTheTimeLimitSaysWhatItWaitedFor)
{
    SilentNameServer silent;
    // With port 0 no server would be waiting, and the test would say nothing about a timeout.
    ASSERT_GT(silent.port(), 0);
    const std::string port = std::to_string(silent.port());
    // dig alone would wait 20 s; the runner stops it long before, once it
    // has had time to give up on a try or more, on a busy machine too.
    auto runner = m_folder.tool("dig", "/usr/bin/dig -p " + port + " +time=1 +tries=20 \"$@\"");
    ASSERT_TRUE(runner);
    // Each try lasts about one second, so dig has reported a timeout well before the four seconds
    // are over, yet is far from its twentieth try. The limit is set on the runner itself, which is
    // why useTool() is not used here. It also has to stay below the ten seconds that dig() waits.
    runner->setTimeout(std::chrono::seconds(4));
    m_screen->setRunnerFactory([runner] { return runner; });

    EXPECT_TRUE(dig("quiet.test"));
    // One alert carries both facts: that the program stopped dig, and what dig had last said
    // before that.
    ASSERT_EQ(m_alerts.size(), 1u);
    EXPECT_NE(m_alerts[0].find("dig did not finish within 4 seconds and was stopped."),
              std::string::npos)
        << m_alerts[0];
    EXPECT_NE(
        m_alerts[0].find("dig: \"communications error to 127.0.0.1#" + port + ": timed out\""),
        std::string::npos)
        << m_alerts[0];
    EXPECT_TRUE(m_screen->rows().empty());
}

TEST_F(DigScreenTest, ACompletionAfterTheScreenIsGoneIsDropped)
{
    // The tool outlives the screen by far, so the screen going away proves
    // that the run does not hold it, on a loaded machine too.
    const std::string finished = (m_folder.path() / "finished").string();
    // The file appears only when the command has run to its end, so its absence shows that the run
    // is still going on.
    useTool("sh -c \"sleep 6; touch '" + finished + "'\"");
    m_screen->searchField()->setStringValue("lab");
    m_screen->searchFieldEnterAction(nullptr);
    ASSERT_TRUE(m_screen->actionInProgress());
    // A weak pointer watches the screen without keeping it alive. The fixture's own references, in
    // the window and in m_screen, are dropped next; whatever still holds the screen after that is
    // not the test.
    std::weak_ptr<DigViewController> weak = m_screen;
    m_shown.window->close();
    m_shown = TestWindow();
    m_screen.reset();
    // The limit of four seconds lies below the six that the tool sleeps, so a screen held until
    // the end of the run fails here.
    EXPECT_TRUE(pf::runMainLoopUntil([&] { return weak.expired(); }, 4.0));
    EXPECT_FALSE(std::ifstream(finished).good()) << "the screen went only after the run ended";
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return std::ifstream(finished).good(); }, 10));
    // The file exists slightly before the end of the process is reported, so the main loop gets a
    // little longer to deliver the completion. A tool without output would raise an alert if the
    // completion were still handled.
    pf::runMainLoopFor(0.3);
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(DigScreenTest, TheSettingsSheetStoresEveryChangeAtOnce)
{
    // Undoes the custom server stored by SetUp(), so that the sheet opens with the defaults.
    setCustomServer(std::nullopt);
    for (const auto &option : DigOptions::all())
        pf::UserDefaults::standardUserDefaults().removeObjectForKey(option->defaultsKey());
    ASSERT_TRUE(m_screen->settingsBtn()->sendAction());
    auto sheets = pfui::Sheet::shownSheets();
    ASSERT_EQ(sheets.size(), 1u);
    auto settings
        = std::dynamic_pointer_cast<DigSettingsViewController>(sheets[0]->contentViewController());
    ASSERT_TRUE(settings && settings->tableView());
    auto table = settings->tableView();
    ASSERT_EQ(table->numberOfRows(), 3) << "the sections option is never shown";
    std::vector<std::string> shown;
    std::vector<std::shared_ptr<DigOptionTableCell>> cells;
    for (long row = 0; row < 3; ++row) {
        auto cell
            = std::dynamic_pointer_cast<DigOptionTableCell>(table->viewAtColumn(-1, row, true));
        ASSERT_TRUE(cell) << row;
        cells.push_back(cell);
        shown.push_back(
            cell->textField()->stringValue() + ": " + cell->popUpBtn()->titleOfSelectedItem()
            + (cell->customValueField() ? " [" + cell->customValueField()->stringValue() + "]"
                                        : ""));
    }
    EXPECT_EQ(shown,
              (std::vector<std::string> {"Query Type: A", "Server: Google (8.8.8.8) []",
                                         "Class: IN - Internet"}));
    // The server row is higher than the usual record row, as it also holds the text field.
    EXPECT_EQ(table->rectOfRow(1).height() - table->intercellSpacing().height(), 100.0);
    // Opening the sheet must not write a value for the option that it does not show.
    EXPECT_FALSE(pf::UserDefaults::standardUserDefaults()
                     .objectForKey(DigOptions::all().back()->defaultsKey())
                     .isString());
    writeAppRender("dig-settings-sheet", *sheets[0]->window());

    // Item 2 is MX. The choice is read back from the defaults while the sheet is still open, so
    // nothing waits for a closing button.
    cells[0]->popUpBtn()->chooseItemAtIndex(2);
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  DigOptions::optionWithIdentifier(DigOptionType)->defaultsKey()),
              "MX");
    // Had the type row written the empty field as well, this would be an empty text instead of no
    // value, and queries to a custom server would be refused instead of going to the default.
    EXPECT_FALSE(DigOptions::customServer()) << "other rows leave the custom server alone";

    auto field = cells[1]->customValueField();
    field->setStringValue("127.0.0.1 -p 1");
    ASSERT_TRUE(field->sendsActionOnEndEditing()) << "leaving the field keeps the text";
    field->sendAction();
    // An unusable server is stored as typed and only marked, with red text and a tool tip; the
    // refusal comes when a query is made.
    EXPECT_EQ(DigOptions::customServer(), "127.0.0.1 -p 1");
    EXPECT_EQ(field->textColor(), pfui::Color::red()) << "flagged";
    EXPECT_FALSE(field->toolTip().empty());
    // Item 6 is the custom entry, as the stored text "custom" below confirms. A usable address
    // then turns the field black again.
    cells[1]->popUpBtn()->chooseItemAtIndex(6);
    field->setStringValue("::1");
    field->sendAction();
    EXPECT_EQ(DigOptions::customServer(), "::1");
    EXPECT_EQ(field->textColor(), pfui::Color::black());
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  DigOptions::optionWithIdentifier(DigOptionServer)->defaultsKey()),
              "custom");

    // An emptied menu has no selected item, so save() has nothing to write and the stored "IN"
    // must survive.
    cells[2]->popUpBtn()->removeAllItems();
    cells[2]->save();
    EXPECT_EQ(pf::UserDefaults::standardUserDefaults().stringForKey(
                  DigOptions::optionWithIdentifier(DigOptionClass)->defaultsKey()),
              "IN")
        << "nothing selected stores nothing";
}

} // namespace
