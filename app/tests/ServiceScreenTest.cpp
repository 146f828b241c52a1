/*
 * Drives the whois and nslookup screens from a typed text to the text shown, with real tools or
 * one-line shell commands behind them. A typical test shows a tab of the main window, gives its
 * screen a service from a ToolFolder, and lets run() commit the text and turn the main loop until
 * the action has ended. The text box is then compared with the expected bytes. Whois replies come
 * from a server thread on loopback, and DNS answers come from a loopback server. A run finishes
 * only while the main loop turns, so a check made straight after a commit sees the state at the
 * start of the run.
 */
#include <Corvane/AppDelegate.h>
#include <Corvane/AppHelpers.h>
#include <Corvane/CorvaneApp.h>
#include <Corvane/LookupViewController.h>
#include <Corvane/WhoisViewController.h>
#include <Corvane/testing/AppTesting.h>
#include <Corvane/testing/LoopbackDnsServer.h>
#include <Corvane/testing/RecordingAnalyticsSink.h>
#include <Corvane/testing/ToolFolder.h>

#include <Kestrane/KRErrors.h>
#include <Kestrane/RemoteServices.h>

#include <Lumenkit/LMTabViewController.h>

#include <pf/ChildProcess.h>
#include <pf/Strings.h>
#include <pf/URLError.h>
#include <pf/testing/RunLoopTesting.h>
#include <pfui/Application.h>
#include <pfui/InterfaceFile.h>
#include <pfui/Window.h>
#include <pfui/WindowController.h>
#include <pfui/testing/ViewRendering.h>

#include <QAction>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Upper limit in seconds for a wait on a run. It has to stay above the 2 s timeout that the test
// of a hanging tool sets, or that wait would give up before the tool is stopped.
constexpr double RunSeconds = 8.0;
// Compared byte for byte with the box, so the leading line break counts. A failure that keeps this
// text adds a further line break in front of it.
constexpr const char *WaitText = "\nWait...";

// A whois server on loopback with canned replies, one connection at a
// time: it reads the query line and answers with the reply's bytes as
// they are, or with nothing for a query it does not know.
class LoopbackWhoisServer
{
public:
    // The bytes go out unchanged, so a reply may hold invalid UTF-8 on purpose. The delay is slept
    // through before the first byte; left out, it is zero, which lets a test write just the text
    // in braces.
    struct Reply
    {
        std::string bytes;
        std::chrono::milliseconds delay {0};
    };

    // Binds to port 0, so the kernel picks a free port, and getsockname() writes that port back
    // into the address. When a step fails the constructor returns early with m_port still 0 and no
    // thread, which is why tests assert that port() is above 0 before they use the server.
    explicit LoopbackWhoisServer(std::map<std::string, Reply> replies)
        : m_replies(std::move(replies))
    {
        // Close-on-exec keeps the listening socket out of the tool processes that the tests start
        // while the server is alive.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The socket is listening before the constructor returns, so a client that connects at
        // once waits in the kernel's queue instead of being refused, even if the thread has not
        // yet reached its first poll.
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(m_fd, 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // Started in the body and not in the initialiser list: m_mutex and m_queries are declared
        // after m_thread and would not exist yet. m_fd and m_port have their final values by now,
        // so they are read without a lock.
        m_thread = std::thread([this] { serve(); });
    }
    // The order matters: raise the flag, wait for the thread, then close the socket, so that
    // serve() does not poll a closed descriptor. An idle thread notices the flag within one 50 ms
    // poll, but a request in progress is finished first, including its delay. The thread is not
    // joinable when the constructor returned early.
    ~LoopbackWhoisServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }

    int port() const { return m_port; }
    // Returns a copy made under the lock, because the server thread may append while a test is
    // looking at the list.
    std::vector<std::string> queries() const
    {
        std::lock_guard lock(m_mutex);
        return m_queries;
    }

private:
    // Polls in steps of 50 ms instead of blocking in accept, so that m_stop is seen even when no
    // client connects. The client is answered on this same thread, hence a delayed reply also
    // holds up the next connection.
    void serve()
    {
        while (!m_stop) {
            pollfd entry = {m_fd, POLLIN, 0};
            // Zero is a timeout and a negative value an error; both go back to the loop's test of
            // m_stop.
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            answer(client);
            ::close(client);
        }
    }

    // Collects the query up to its line end, records it, then looks it up among the replies. The
    // caller closes the connection afterwards, and that close is what tells the tool that the
    // reply is complete.
    void answer(int client)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        // One read may bring only part of the line, so reading goes on until the line end is
        // there. The 3 s deadline keeps a client that stays silent from blocking the thread for
        // good.
        while (line.find("\r\n") == std::string::npos
               && std::chrono::steady_clock::now() < deadline) {
            pollfd entry = {client, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        // For "example.test\r\n" this gives "example.test". If the line end did not arrive, find()
        // returns npos and substr() takes whatever was read, possibly nothing.
        const std::string query = line.substr(0, line.find("\r\n"));
        {
            // The lock is held only for the append and is released before the delay and the
            // sending. A test can therefore see that the query has arrived while its reply is
            // still to come.
            std::lock_guard lock(m_mutex);
            m_queries.push_back(query);
        }
        const auto reply = m_replies.find(query);
        // An unknown query is still recorded above, but gets no byte before the connection closes.
        if (reply == m_replies.end())
            return;
        std::this_thread::sleep_for(reply->second.delay);
        const std::string &bytes = reply->second.bytes;
        // send() may take fewer bytes than it was offered, so the loop goes on from the first
        // unsent one. MSG_NOSIGNAL turns a client that has gone away into an error return; without
        // it SIGPIPE would end the whole test program.
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t wrote
                = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    std::map<std::string, Reply> m_replies;
    int m_fd = -1;
    int m_port = 0;
    // Written by the thread that destroys the server and read by the server thread, hence atomic.
    std::atomic<bool> m_stop {false};
    std::thread m_thread;
    // Guards m_queries alone. It is mutable so that the const queries() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_queries;
};

// The quoted "$@" hands on the arguments from the screen one by one with their spaces kept, after
// the options that fix host and port. --no-recursion keeps the client from following a referral to
// another server.
std::string whoisCommand(int port)
{
    return "/usr/bin/whois -h 127.0.0.1 -p " + std::to_string(port) + " --no-recursion \"$@\"";
}

// nslookup takes the name first and the server second, so the loopback address has to follow "$1".
// Further arguments from the screen would be dropped here.
std::string nslookupCommand(int port)
{
    return "/usr/bin/nslookup -port=" + std::to_string(port) + " \"$1\" 127.0.0.1";
}

class ServiceScreenTest : public ::testing::Test
{
protected:
    // The sink is installed before the window is shown, so that what the screens report while the
    // window opens is already recorded. The fatal assertion at the end keeps the test body from
    // running without a window.
    void SetUp() override
    {
        setUpProgramForTests();
        m_sink = RecordingAnalyticsSink::install();
        m_delegate = pfui::make<AppDelegate>();
        m_shown = showMainWindow(m_delegate);
        ASSERT_TRUE(m_shown.window);
    }
    // The window closes while the sink is still in place. The shared sink is then cleared because
    // it belongs to the whole process and would otherwise carry over into the next test.
    void TearDown() override
    {
        m_shown.closeMainWindow();
        AnalyticsSink::setShared(nullptr);
    }

    // Types the text, presses Return and waits for the run to end; the
    // text box's content afterwards.
    static std::string run(ServiceViewController &screen, const std::string &text)
    {
        screen.searchField()->setStringValue(text);
        screen.searchField()->commitSearch();
        // A refused text starts no run, so the condition already holds and run() also serves the
        // rows that expect a refusal. The expectations here do not abort the test: after a wait
        // that failed, the content so far is still returned for comparison.
        EXPECT_TRUE(pf::runMainLoopUntil([&] { return !screen.actionInProgress(); }, RunSeconds))
            << "the run of \"" << text << "\" did not end";
        EXPECT_FALSE(screen.progressIndicator()->isAnimating());
        return shown(screen);
    }
    static std::string shown(const ServiceViewController &screen)
    {
        return screen.textBox()->textView()->string();
    }

    // Writes a picture for people to look at. Only the saving is checked; no pixel is compared.
    void render(const std::string &name) const
    {
        settle();
        const QImage image = pfui::testing::renderView(*m_shown.window->contentView());
        EXPECT_TRUE(pfui::testing::savePng(image, std::string(CORVANE_RENDER_DIR) + "/" + name));
    }

    std::shared_ptr<RecordingAnalyticsSink> m_sink;
    std::shared_ptr<AppDelegate> m_delegate;
    TestWindow m_shown;
};

TEST_F(ServiceScreenTest, TheTabsHoldTheirScreensWithTheirNamesAndTools)
{
    auto whois = m_shown.show<WhoisViewController>(TabID::Whois);
    ASSERT_TRUE(whois);
    EXPECT_EQ(whois->screenName(), "Whois Tab");
    EXPECT_EQ(whois->userActivityType(), WhoisActivityType);
    ASSERT_TRUE(whois->service());
    // Only the file name is compared, so the folder in which the tool was found does not matter.
    EXPECT_EQ(fs::path(whois->service()->path()).filename(), "whois");
    EXPECT_TRUE(whois->textBox() && whois->searchField() && whois->progressIndicator());

    auto lookup = m_shown.show<LookupViewController>(TabID::NSLookup);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->screenName(), "NSLookup Tab");
    EXPECT_EQ(lookup->userActivityType(), NSLookupActivityType);
    ASSERT_TRUE(lookup->service());
    EXPECT_EQ(fs::path(lookup->service()->path()).filename(), "nslookup");
    // The nslookup tab was shown last, so its view event has to be the newest line in the sink.
    EXPECT_EQ(m_sink->lines().back(), "view NSLookup Tab (Screen View, NSLookup Tab)");
}

TEST_F(ServiceScreenTest, WhoisShowsTheToolsOutputOrSaysWhyNot)
{
    const std::string utf8Reply = "Domain Name: EXAMPLE.TEST\nRegistrant: Zoë Café\n";
    // The Latin-1 literal below is split before its last letter because a hex escape takes in
    // every hex digit that follows: "\xf1a" would be read as one escape that does not fit a char.
    LoopbackWhoisServer server({
        {"example.test", {utf8Reply}},
        {"latin1.test",
         {std::string("Registrant: Jos\xe9 Pe\xf1"
                      "a\n")}},
        // A registry's answer in UTF-8, its referral's in Latin-1.
        {"mixed.test", {"Registrar: Zo\xc3\xab\nRegistrant: M\xfcller\n"}},
        {"empty.test", {""}},
    });
    ASSERT_GT(server.port(), 0);
    ToolFolder folder;
    auto screen = m_shown.show<WhoisViewController>(TabID::Whois);
    ASSERT_TRUE(screen);
    screen->setService(folder.tool("whois", whoisCommand(server.port())));
    ASSERT_TRUE(screen->service());

    struct Row
    {
        const char *what;
        std::string text;
        std::string expected;
    };
    // The box has to hold valid UTF-8 whatever the server sent. In the mixed reply the pair
    // \xc3\xab is already UTF-8 and stays, while the lone \xfc becomes \xc3\xbc, so one choice of
    // character set for the whole reply would spoil one of the two lines.
    const Row rows[] = {
        {"the reply as the tool printed it", "example.test", utf8Reply},
        {"a Latin-1 reply", "latin1.test",
         "Registrant: Jos\xc3\xa9 Pe\xc3\xb1"
         "a\n"},
        {"a reply of two character sets", "mixed.test",
         "Registrar: Zo\xc3\xab\nRegistrant: M\xc3\xbcller\n"},
        {"an empty reply leaves the box empty", "empty.test", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run(*screen, row.text), row.expected);
    }
    // One query for each run, in order and unchanged, shows that the names came through the
    // wrapper and the real tool as typed. The comparison has to come before the next run, which
    // adds a fifth query.
    EXPECT_EQ(
        server.queries(),
        (std::vector<std::string> {"example.test", "latin1.test", "mixed.test", "empty.test"}));
    // Brings back a reply worth a picture, since the last row left the box empty.
    run(*screen, "example.test");
    render("Whois.png");

    // Nothing listens on the port: the tool fails, and its complaint says
    // why.
    const int closedPort = LoopbackDnsServer::freeLoopbackPort(SOCK_STREAM);
    screen->setService(folder.tool("whois", whoisCommand(closedPort)));
    // A failed run is shown as a line break, a sentence with the exit status, and then the tool's
    // own error output with its line end.
    EXPECT_EQ(run(*screen, "example.test"),
              "\nwhois ended with exit status 2.\nconnect: Connection refused\n");
}

TEST_F(ServiceScreenTest, ToolTextIsFixedPitchWithAVisibleSelectionAndACopyMenu)
{
    const std::string aligned = "Domain Name:\tEXAMPLE.TEST\nRegistrar:\tExample Registrar\n"
                                "Name Server:\tNS1.EXAMPLE.TEST\nName Server:\tNS2.EXAMPLE.TEST\n";
    LoopbackWhoisServer server({{"example.test", {aligned}}});
    ASSERT_GT(server.port(), 0);
    ToolFolder folder;
    // The font is checked on both tabs, as each screen has a text box of its own. The rest of the
    // test uses the whois screen alone.
    for (TabID tab : {TabID::NSLookup, TabID::Whois}) {
        SCOPED_TRACE(rawValue(tab));
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        const QFont font = screen->textBox()->textView()->widget()->font();
        EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
        // The advance widths are measured as well as the font's own fixed-pitch flag: four narrow
        // letters must take exactly as much room as four wide ones.
        const QFontMetricsF metrics(font);
        EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
                  metrics.horizontalAdvance(QStringLiteral("WWWW")));
    }
    auto screen = m_shown.show<WhoisViewController>(TabID::Whois);
    screen->setService(folder.tool("whois", whoisCommand(server.port())));
    ASSERT_EQ(run(*screen, "example.test"), aligned);

    auto *editor = qobject_cast<QTextEdit *>(screen->textBox()->textView()->widget());
    ASSERT_TRUE(editor);
    // The column after each line's tab starts at one x: tabs stop every
    // eight characters, as where the tool's output was meant to be read.
    std::vector<int> columns;
    for (QTextBlock line = editor->document()->begin(); line.isValid(); line = line.next()) {
        const int tab = static_cast<int>(line.text().indexOf(QLatin1Char('\t')));
        // The text ends with a line break, so the document has an empty last block. It has no tab
        // and is skipped here, which leaves four columns.
        if (tab < 0)
            continue;
        QTextCursor cursor(line);
        // A block's position counts from the start of the document, while the tab's index counts
        // from the start of its line. In the second line the block starts at 26 and the tab has
        // index 10, so the cursor goes to 37, just behind the tab.
        cursor.setPosition(line.position() + tab + 1);
        columns.push_back(editor->cursorRect(cursor).left());
    }
    ASSERT_EQ(columns.size(), 4u);
    // The labels are 12, 10, 12 and 12 characters long. With a stop every eight characters each of
    // their tabs ends at column 16, so one x is expected four times.
    EXPECT_EQ(std::count(columns.begin(), columns.end(), columns.front()), 4);
    EXPECT_EQ(editor->contextMenuPolicy(), Qt::ActionsContextMenu);
    std::map<std::string, QAction *> menu;
    for (QAction *action : editor->actions()) {
        if (action->isVisible())
            menu[action->text().toStdString()] = action;
    }
    ASSERT_EQ(menu.size(), 2u);
    ASSERT_TRUE(menu.count("Copy") && menu.count("Select All"));
    EXPECT_FALSE(menu["Copy"]->isEnabled()) << "nothing is selected yet";
    // Copy becomes available through the selection that this action makes, so the order of the two
    // triggers matters.
    menu["Select All"]->trigger();
    EXPECT_TRUE(menu["Copy"]->isEnabled());
    // Emptied first, so that text left on the clipboard by an earlier test cannot satisfy the
    // comparison.
    QGuiApplication::clipboard()->clear();
    menu["Copy"]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), aligned);

    // The selection shows on the themed box, focused or not: the text's
    // own colour, translucent, under the text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QPalette colours = editor->palette();
        const QColor highlight = colours.color(group, QPalette::Highlight);
        // rgb() reports an opaque value whatever the alpha, so this compares the hue alone; the
        // translucency is checked separately against the range 0.2 to 0.5.
        EXPECT_EQ(highlight.rgb(), colours.color(group, QPalette::Text).rgb());
        EXPECT_GE(highlight.alphaF(), 0.2);
        EXPECT_LE(highlight.alphaF(), 0.5);
        // Selected letters keep their normal colour, because the highlight is only a tint of that
        // same colour.
        EXPECT_EQ(colours.color(group, QPalette::HighlightedText),
                  colours.color(group, QPalette::Text));
    }
    render("WhoisFixedPitchSelected.png");
}

TEST_F(ServiceScreenTest, NslookupShowsAnswersFailuresAndTheToolsComplaint)
{
    // Without the DNS server program nothing could answer, so the test is skipped instead of
    // failing.
    if (::access("/usr/sbin/dnsmasq", X_OK) != 0)
        GTEST_SKIP() << "dnsmasq is not installed";
    LoopbackDnsServer dns({"host.test,192.0.2.7,2001:db8::7"});
    ASSERT_TRUE(dns.waitUntilListening());
    ToolFolder folder;
    auto screen = m_shown.show<LookupViewController>(TabID::NSLookup);
    ASSERT_TRUE(screen);
    screen->setService(folder.tool("nslookup", nslookupCommand(dns.port())));
    ASSERT_TRUE(screen->service());

    // The lines nslookup prints before any answer. The port is chosen at run time, so the text has
    // to be put together here.
    const std::string server
        = "Server:\t\t127.0.0.1\nAddress:\t127.0.0.1#" + std::to_string(dns.port()) + "\n\n";
    const std::string found = run(*screen, "host.test");
    // rfind() with position 0 tries the start of the text only, which makes this a test for
    // "begins with".
    EXPECT_EQ(found.rfind(server, 0), 0u) << found;
    EXPECT_NE(found.find("Name:\thost.test\nAddress: 192.0.2.7\n"), std::string::npos) << found;
    EXPECT_NE(found.find("Address: 2001:db8::7\n"), std::string::npos) << found;
    EXPECT_EQ(found.find("Wait..."), std::string::npos);
    render("NSLookup.png");

    const std::string missing = run(*screen, "missing.test");
    // The text begins with the server's lines and not with a line break, so a name that does not
    // exist is shown as an ordinary answer and not as a failed run.
    EXPECT_EQ(missing.rfind(server, 0), 0u) << missing;
    EXPECT_NE(missing.find("** server can't find missing.test: NXDOMAIN"), std::string::npos)
        << missing;

    // The tool refuses the name on its error output and prints nothing.
    const std::string refused = run(*screen, "a..b");
    const std::string complaint = "nslookup: 'a..b' is not a legal name (empty label)\n";
    // Only the start and the end are fixed: the line break that leads a failure, and the tool's
    // own complaint. What stands between them is left open.
    EXPECT_EQ(refused.rfind("\n", 0), 0u) << refused;
    // Fatal, because the subtraction in the next check would wrap around for a shorter text and
    // substr() would throw.
    ASSERT_GE(refused.size(), complaint.size());
    EXPECT_EQ(refused.substr(refused.size() - complaint.size()), complaint) << refused;
    EXPECT_EQ(refused.find("Wait..."), std::string::npos);
}

// Run by the program, the tools never convert a name with non-ASCII letters
// themselves (their output is no terminal): nslookup would ask for the raw
// UTF-8 bytes, a name no server holds.
TEST_F(ServiceScreenTest, NslookupFindsANameWithNonASCIILettersByItsASCIIForm)
{
    if (::access("/usr/sbin/dnsmasq", X_OK) != 0)
        GTEST_SKIP() << "dnsmasq is not installed";
    // The server knows the ASCII form only, so an answer proves that the screen converted the name
    // before it started the tool.
    LoopbackDnsServer dns({"xn--bcher-kva.test,192.0.2.8"});
    ASSERT_TRUE(dns.waitUntilListening());
    ToolFolder folder;
    auto screen = m_shown.show<LookupViewController>(TabID::NSLookup);
    ASSERT_TRUE(screen);
    screen->setService(folder.tool("nslookup", nslookupCommand(dns.port())));
    // The second text adds spaces, capitals and a final dot, and still has to find the same
    // record.
    for (const std::string text : {"b\u00fccher.test", " B\u00dcCHER.test. "}) {
        SCOPED_TRACE(text);
        const std::string found = run(*screen, text);
        EXPECT_NE(found.find("Name:\txn--bcher-kva.test\nAddress: 192.0.2.8\n"), std::string::npos)
            << found;
    }
}

TEST_F(ServiceScreenTest, BothToolsGetTypedNamesInTheFormEveryScreenLooksUp)
{
    ToolFolder folder;
    struct Row
    {
        std::string text;
        std::string shown; // "(refused)": the refusal, and no run
    };
    // A plain "a..b" passes unchanged and is left to the tool, but an empty label beside a
    // non-ASCII letter is refused. "Müller GmbH" has a space and goes through as typed, since
    // whois and nslookup share these rules. In the last row the space is trimmed first, so the
    // dash counts as leading.
    const Row rows[] = {
        {"b\u00fccher.example", "asked: xn--bcher-kva.example\n"},
        {"\u00d6BB.example.", "asked: xn--bb-eka.example.\n"},
        {"\u4f8b\u3048\u3002\u30c6\u30b9\u30c8", "asked: xn--r8jz45g.xn--zckzah\n"},
        {"  plain.example ", "asked: plain.example\n"},
        {"a..b", "asked: a..b\n"},
        {"b\u00fccher..example", "(refused)"},
        {"M\u00fcller GmbH", "asked: M\u00fcller GmbH\n"},
        {" -hserver.example", "(refused)"},
    };
    for (const TabID tab : {TabID::Whois, TabID::NSLookup}) {
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        SCOPED_TRACE(*screen->screenName());
        const std::string tool = tab == TabID::Whois ? "whois" : "nslookup";
        // The command prints its first argument back, so the box shows exactly what the tool was
        // given.
        screen->setService(folder.tool(tool, "printf 'asked: %s\\n' \"$1\""));
        for (const Row &row : rows) {
            SCOPED_TRACE(row.text);
            // Clears the record of earlier rows, so that ran() below speaks of this row only. On
            // the first row there may be no such file, and the result is ignored.
            std::remove(folder.runsFile(tool).c_str());
            const std::string shown = run(*screen, row.text);
            if (row.shown != "(refused)") {
                EXPECT_EQ(shown, row.shown);
                continue;
            }
            std::string refusal;
            // The expected wording is taken from the function that makes it, so the test holds the
            // screen to that text without repeating it.
            EXPECT_FALSE(lookupToolArgument(row.text, "-", refusal));
            EXPECT_EQ(shown, refusal);
            EXPECT_FALSE(folder.ran(tool));
        }
    }
}

TEST_F(ServiceScreenTest, BothToolsShowAnyOutputAndSayHowASilentFailureEnded)
{
    ToolFolder folder;
    struct Row
    {
        const char *what;
        std::string command;
        std::string expected; // "TOOL" stands for the tool's name
    };
    // The shell's printf reads the octal escapes: \374 is the Latin-1 byte 0xFC, and \377\376 is
    // the mark of little-endian UTF-16. A failing exit status adds a sentence when the tool
    // printed no answer or complained on its error output; an answer alone is shown as it is.
    // "ulimit -c 0" keeps the deliberate crash from leaving a core file.
    const Row rows[] = {
        {"Latin-1 output", "printf 'Name: M\\374ller\\n'", "Name: M\xc3\xbcller\n"},
        {"UTF-16 output with its mark", "printf '\\377\\376D\\000\\351\\000\\n\\000'",
         "D\xc3\xa9\n"},
        {"a crash before any output", "/bin/sh -c 'ulimit -c 0; kill -SEGV $$'",
         "\nTOOL was ended by signal SIGSEGV (Segmentation fault)."},
        {"a failing exit status and no output", "/bin/sh -c 'exit 1'",
         "\nTOOL ended with exit status 1."},
        {"a failing exit status after a complaint",
         "/bin/sh -c 'echo \"no server known\" >&2; exit 2'",
         "\nTOOL ended with exit status 2.\nno server known\n"},
        {"killed after part of a line", "/bin/sh -c 'printf \"Domain: x\"; kill -KILL $$'",
         "\nDomain: x\nTOOL was ended by signal SIGKILL (Killed)."},
        {"an answer with a failing exit status", "/bin/sh -c 'echo \"** NXDOMAIN\"; exit 1'",
         "** NXDOMAIN\n"},
        {"success without output", "true", ""},
    };
    for (const TabID tab : {TabID::Whois, TabID::NSLookup}) {
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        SCOPED_TRACE(*screen->screenName());
        const std::string tool = tab == TabID::Whois ? "whois" : "nslookup";
        for (const Row &row : rows) {
            SCOPED_TRACE(row.what);
            screen->setService(folder.tool(tool, row.command));
            ASSERT_TRUE(screen->service());
            EXPECT_EQ(run(*screen, "example.test"),
                      pf::str::replaceAll(row.expected, "TOOL", tool));
        }
    }
}

TEST_F(ServiceScreenTest, ATextThatLooksLikeAnOptionOrSeveralLinesNeverReachesTheTool)
{
    ToolFolder folder;
    auto whois = m_shown.show<WhoisViewController>(TabID::Whois);
    auto lookup = m_shown.show<LookupViewController>(TabID::NSLookup);
    ASSERT_TRUE(whois && lookup);
    // These texts would send the real tools to other servers ("-h" for
    // whois, "-debug" makes nslookup ask the system's resolver), so the
    // wrappers only note that they were started.
    whois->setService(folder.tool("whois", "true"));
    lookup->setService(folder.tool("nslookup", "true"));
    // One known entry shows both that a refused text is not added and that the list is not
    // emptied.
    whois->searchField()->setRecentSearches({"kept.test"});

    // The casts give both entries one type, which the braced list needs.
    for (const auto &screen : {std::static_pointer_cast<ServiceViewController>(whois),
                               std::static_pointer_cast<ServiceViewController>(lookup)}) {
        SCOPED_TRACE(*screen->screenName());
        for (const std::string text : {"-hserver.example", "-debug", "--version", "-", "- x",
                                       "example.test\r\nhelp", "example.test\n-h"}) {
            SCOPED_TRACE(text);
            // Each text starts with an empty sink, so the count below covers this commit alone.
            m_sink->clear();
            screen->searchField()->setStringValue(text);
            screen->searchField()->commitSearch();
            EXPECT_FALSE(screen->actionInProgress());
            EXPECT_FALSE(screen->progressIndicator()->isAnimating());
            // value_or() turns a text that was wrongly accepted into a readable mismatch instead
            // of reading an empty optional.
            EXPECT_EQ(shown(*screen), lookupTextRefusal(text).value_or("(accepted)"));
            // The start is reported like any refused run.
            EXPECT_EQ(m_sink->lines().size(), 1u);
            // Nor does a run from the menu's Refresh get through.
            screen->refreshAction(nullptr);
            EXPECT_FALSE(screen->actionInProgress());
            // Nothing to offer again among the recent searches.
            EXPECT_EQ(screen->searchField()->recentSearches(),
                      std::vector<std::string> {"kept.test"});
        }
    }
    // A tool started by mistake would need a moment to leave its note, so the loop turns for 0.2 s
    // before the notes are looked for.
    pf::runMainLoopFor(0.2);
    EXPECT_FALSE(folder.ran("whois"));
    EXPECT_FALSE(folder.ran("nslookup"));
    // A name with a dash inside is an ordinary name.
    EXPECT_FALSE(lookupTextRefusal("my-host.test"));
}

TEST_F(ServiceScreenTest, WithoutAToolTheRemoteServiceIsAskedAndItsFailureShown)
{
    // With a configured address the run would ask a real service, and the failure expected below
    // would not occur.
    if (!APIBaseURL.empty())
        GTEST_SKIP() << "a lookup service is configured: " << APIBaseURL;
    for (const TabID tab : {TabID::Whois, TabID::NSLookup}) {
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        SCOPED_TRACE(*screen->screenName());
        // A null service is what sends the screen to the remote service instead of a local tool.
        screen->setService(nullptr);
        const std::string text = run(*screen, "example.test");
        // The failure follows the waiting text on a line of its own, all
        // after a line break.
        const std::string lead = std::string("\n") + WaitText + "\n";
        ASSERT_EQ(text.rfind(lead, 0), 0u) << text;
        const std::string description = text.substr(lead.size());
        EXPECT_FALSE(description.empty());
        // With no base address the request cannot be formed, so the bad-URL error's own
        // description is the expected text.
        EXPECT_EQ(description,
                  pf::makeURLError(pf::URLErrorBadURL, std::nullopt).localizedDescription());
    }
}

TEST_F(ServiceScreenTest, EachOutcomeEndsTheRun)
{
    auto screen = m_shown.show<WhoisViewController>(TabID::Whois);
    ASSERT_TRUE(screen);
    const pf::Error toolError
        = errorWithDomain(KRLocalService::kErrorDomain, KRLocalService::kStandardErrorCode,
                          "warning: partial reply\n");
    const pf::Error serviceError = errorWithDomain("KRKestraneErrorDomain", 10090, std::nullopt);
    const pf::Error stopped
        = errorWithDomain(KRLocalService::kErrorDomain, KRLocalService::kTimedOutCode,
                          "whois did not finish within 30 seconds and was stopped.");
    struct Row
    {
        const char *what;
        std::optional<std::string> response;
        pf::OptError error;
        std::string expected;
    };
    // Output that ends in a line break is followed directly by the error, while "Domain: x" first
    // gets one, so the message starts on a line of its own. An error without a description is
    // shown as "Generic error", after the waiting text that no output has replaced.
    const Row rows[] = {
        {"output only", "answer\n", std::nullopt, "answer\n"},
        {"output and error", "answer\n", toolError, "\nanswer\nwarning: partial reply\n"},
        {"empty output and error", "", toolError, "\nwarning: partial reply\n"},
        {"failure only", std::nullopt, serviceError, "\n\nWait...\nGeneric error"},
        {"output cut short mid-line and error", "Domain: x", stopped,
         "\nDomain: x\nwhois did not finish within 30 seconds and was stopped."},
        {"neither keeps the waiting text", std::nullopt, std::nullopt, WaitText},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Puts the screen into the state of a run under way, since responseReceived() is called
        // here directly and no tool is started.
        screen->textBox()->textView()->setString(WaitText);
        screen->startProgressIndicator();
        screen->responseReceived(row.response, row.error);
        EXPECT_EQ(shown(*screen), row.expected);
        EXPECT_FALSE(screen->actionInProgress());
        EXPECT_FALSE(screen->progressIndicator()->isAnimating());
    }
}

TEST_F(ServiceScreenTest, ALookupThatNeverEndsIsStoppedAndSaysSo)
{
    ToolFolder folder;
    // A server that never answers: the tools print their first line and
    // then wait for good.
    for (const TabID tab : {TabID::Whois, TabID::NSLookup}) {
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        SCOPED_TRACE(*screen->screenName());
        const std::string tool = tab == TabID::Whois ? "whois" : "nslookup";
        // exec puts sleep in the shell's place, so ending that process leaves no sleeping child
        // behind.
        auto runner = folder.tool(tool, "/bin/sh -c 'echo pending; exec sleep 300'");
        ASSERT_TRUE(runner);
        // Read before the timeout is shortened, to show that a new service has the default one.
        EXPECT_EQ(runner->timeout(), KRLocalService::kDefaultTimeout);
        // Long enough for the tool to print its first line on a busy machine.
        runner->setTimeout(2s);
        screen->setService(runner);

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(*screen, "quiet.test"),
                  "\npending\n" + tool + " did not finish within 2 seconds and was stopped.");
        // Well above the 2 s timeout for a busy machine, yet below the 8 s after which run()
        // itself gives up.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 7s);
        // The run is over: nothing changes afterwards, and a new one starts.
        const std::string shownAfterStop = shown(*screen);
        pf::runMainLoopFor(0.3);
        EXPECT_EQ(shown(*screen), shownAfterStop);
        // The same text is committed again. This run also lasts until the timeout, and it is
        // waited for so that it does not reach into the next tab's turn.
        screen->searchField()->commitSearch();
        EXPECT_TRUE(screen->actionInProgress());
        EXPECT_TRUE(pf::runMainLoopUntil([&] { return !screen->actionInProgress(); }, RunSeconds));
    }
}

TEST_F(ServiceScreenTest, AToolThatPrintsWithoutEndIsCutAtWhatTheScreenShows)
{
    ToolFolder folder;
    // A referral's server that sends without end.
    for (const TabID tab : {TabID::Whois, TabID::NSLookup}) {
        auto screen = m_shown.show<ServiceViewController>(tab);
        ASSERT_TRUE(screen);
        SCOPED_TRACE(*screen->screenName());
        const std::string tool = tab == TabID::Whois ? "whois" : "nslookup";
        screen->setService(folder.tool(tool, "yes 'Registrant: Example'"));
        ASSERT_TRUE(screen->service());
        const auto started = std::chrono::steady_clock::now();
        const std::string text = run(*screen, "endless.test");
        // Measured: about 0.3 s alone, over 5 s with ten runs on eight
        // cores (laying out 4 MiB of text); the whole 64 MiB the tool may
        // print took seconds more. The size checks below hold the limit;
        // this one only catches a run that no longer ends.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        const std::string said
            = tool + " printed more than 4 MiB and was stopped; its output is cut there.";
        // Fatal for the same reason as in the nslookup test: the substr() below needs a text at
        // least as long as the message.
        ASSERT_GT(text.size(), said.size());
        EXPECT_EQ(text.substr(text.size() - said.size()), said);
        EXPECT_EQ(text.substr(0, 21), "\nRegistrant: Example\n");
        // The 1 is the line break in front of a failed run's output; the rest is the limit itself
        // and the closing sentence.
        EXPECT_LE(text.size(), 1 + ServiceViewController::LongestShownOutput + said.size());
    }
}

TEST_F(ServiceScreenTest, AnAnswerForAScreenThatIsGoneChangesNothing)
{
    LoopbackWhoisServer server({{"slow.test", {"late answer\n", 300ms}}});
    ToolFolder folder;
    pf::OptError error;
    auto file = pfui::InterfaceFile::open("Main", error);
    ASSERT_TRUE(file) << error->localizedDescription();
    // A second window is built apart from the fixture's one, so that the test alone owns it and
    // can let go of it in the middle of a run.
    auto root = file->instantiate(
        file->initialObjectName(), error,
        {{"AppDelegate", m_delegate},
         {"Application", pfui::Application::shared().sharedAs<pfui::Object>()}});
    ASSERT_TRUE(root) << error->localizedDescription();
    // The weak pointer tells whether the screen is really gone. The box is held strongly, so that
    // its text can still be read afterwards.
    std::weak_ptr<WhoisViewController> weakScreen;
    std::shared_ptr<LMTextBoxView> box;
    {
        // These strong pointers end with the block. After it only root keeps the window and its
        // screens alive, so resetting root has to destroy them.
        auto controller = std::dynamic_pointer_cast<pfui::WindowController>(root);
        auto tabs = std::dynamic_pointer_cast<LMTabViewController>(
            controller->window()->contentViewController());
        auto screen = std::dynamic_pointer_cast<WhoisViewController>(
            tabs->tabViewItems().at(static_cast<std::size_t>(TabID::Whois))->viewController());
        ASSERT_TRUE(screen);
        screen->view();
        screen->setService(folder.tool("whois", whoisCommand(server.port())));
        box = screen->textBox();
        screen->searchField()->setStringValue("slow.test");
        screen->searchField()->commitSearch();
        ASSERT_TRUE(screen->actionInProgress());
        weakScreen = screen;
    }
    root.reset();
    ASSERT_TRUE(weakScreen.expired());
    // The query reaching the server shows that the tool goes on after its screen was destroyed, so
    // there is a late answer to deal with.
    ASSERT_TRUE(pf::runMainLoopUntil([&] { return !server.queries().empty(); }, RunSeconds));
    // The reply comes after the delay; the run's completion follows it.
    pf::runMainLoopFor(1.0);
    // Still the waiting text: the completion neither wrote to the box nor crashed on the missing
    // screen.
    EXPECT_EQ(box->textView()->string(), WaitText);
}

} // namespace
