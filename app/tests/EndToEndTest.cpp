#include <pf/ChildProcess.h>
#include <pf/Data.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/TestHTTPServer.h>
#include <pf/testing/VirtualDisplay.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The program as a user meets it: two launches of main()'s entry with the
// driver (EndToEndDriver.cpp) in a child process, sharing temporary
// configuration folders. The child runs in a network namespace of its own
// whose only network is loopback, where the public-address services are
// served by a test server: whatever a screen would start cannot leave the
// machine.

namespace {

// The log inside an analytics package: the gzip part between its head and
// the closing boundary, inflated.
std::string logOfPackage(const std::string &package)
{
    const std::string head = "Content-Transfer-Encoding: binary\r\n\r\n";
    const std::size_t start = package.find(head);
    const std::size_t end = package.rfind("\r\n--");
    if (start == std::string::npos || end == std::string::npos || end < start)
        return {};
    std::string gzip = package.substr(start + head.size(), end - start - head.size());
    z_stream stream {};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef *>(gzip.data());
    stream.avail_in = static_cast<uInt>(gzip.size());
    std::string out;
    char buffer[16384];
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (result == Z_OK);
    inflateEnd(&stream);
    return out;
}

// Sanitizers slow the whole program down several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto ChildTimeout = std::chrono::seconds(30);
#else
constexpr auto ChildTimeout = std::chrono::seconds(8);
#endif
constexpr const char *TypedText = "example.test";
// From Quit or SIGTERM to the end of the process. A sanitizer's own work
// at exit (the leak check) takes longer than that; there the bound only
// tells a prompt end from one that waits on network time-outs.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr auto QuitBound = std::chrono::milliseconds(3000);
#else
constexpr auto QuitBound = std::chrono::milliseconds(200);
#endif
constexpr int QuitAttempts = 3;

std::chrono::microseconds steadyNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// A name server that takes every query and never answers, on port 53 of
// the loopback of the namespace it is opened in.
class SilentNameServer
{
public:
    void open()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        m_udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(m_tcp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        const auto *any = reinterpret_cast<const sockaddr *>(&address);
        if (::bind(m_udp, any, sizeof(address)) != 0 || ::bind(m_tcp, any, sizeof(address)) != 0
            || ::listen(m_tcp, 16) != 0)
            close();
    }
    bool isOpen() const { return m_udp >= 0 && m_tcp >= 0; }
    ~SilentNameServer() { close(); }

private:
    void close()
    {
        for (int *fd : {&m_udp, &m_tcp}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }
    int m_udp = -1;
    int m_tcp = -1;
};

struct Launch
{
    pf::ChildProcessResult result;
    std::vector<std::string> lines;
    // When the run of the child had ended, on the steady clock that the
    // driver reports its "quit-at" and "signal-at" with.
    std::chrono::microseconds endedAt {0};

    // How long the process took to end after the reported moment.
    std::optional<std::chrono::microseconds> endedAfter(const std::string &prefix) const
    {
        const auto found = withPrefix(prefix);
        if (found.size() != 1)
            return std::nullopt;
        return endedAt - std::chrono::microseconds(std::stoll(found.front()));
    }

    std::vector<std::string> withPrefix(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const auto &line : lines) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size()));
        }
        return found;
    }
    std::string transcript() const
    {
        return pf::stringFromData(result.standardOutput) + "--- standard error:\n"
            + pf::stringFromData(result.standardError);
    }
};

class EndToEndTest : public pf::testing::NamespaceTest
{
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        if (IsSkipped())
            return;
        setUpOrFail({"link set lo up"});
        ASSERT_TRUE(m_home.isValid());
        for (const char *folder : {"config", "cache", "data", "runtime"})
            ASSERT_TRUE(QDir(m_home.path()).mkpath(QString::fromLatin1(folder)));
        QFile::setPermissions(m_home.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner);
        // Its socket belongs to the namespace the thread was in.
        ASSERT_TRUE(m_namespace->run(
            [this] { m_services = std::make_unique<pf::testing::TestHTTPServer>(); }));
        m_services->route(
            "/ip", pf::testing::TestHTTPRoute::text(R"({"ip":"192.0.2.10"})", "application/json"));
        m_services->route("/info",
                          pf::testing::TestHTTPRoute::text(
                              R"({"isp":"Test ISP","query":"192.0.2.10"})", "application/json"));
    }

    pf::ChildProcess::Environment environment() const
    {
        const std::string root = m_home.path().toStdString();
        pf::ChildProcess::Environment env = {
            {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
            {"HOME", root},
            {"LANG", "C.UTF-8"},
            {"LANGUAGE", "en"},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"XDG_CONFIG_HOME", root + "/config"},
            {"XDG_CACHE_HOME", root + "/cache"},
            {"XDG_DATA_HOME", root + "/data"},
            {"XDG_RUNTIME_DIR", root + "/runtime"},
            {"CORVANE_IPV4_ADDRESS_URL", m_services->url("/ip?format=json")},
            {"CORVANE_IPV6_ADDRESS_URL", m_services->url("/ip?format=json")},
            {"CORVANE_GEOIP_URL", m_services->url("/geo/")},
            {"CORVANE_IPINFO_API_URL", m_services->url("/info?fields=isp,query")},
            {"CORVANE_API_BASE_URL", m_services->baseURL()},
        };
        // Sanitizer builds run the child under the same rules as the test.
        for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char *value = std::getenv(name))
                env[name] = value;
        }
        return env;
    }

    // Where the child runs: in the test's namespace with its services, or
    // in a namespace of its own without any network, as `unshare -n` gives.
    enum class Network { TestServices, None };

    Launch launch(const std::vector<std::string> &arguments,
                  Network network = Network::TestServices,
                  const pf::ChildProcess::Environment &overrides = {}) const
    {
        std::vector<std::string> command = network == Network::TestServices
            ? std::vector<std::string> {"netns", "exec", m_namespace->name()}
            : std::vector<std::string> {"-n"};
        command.push_back(CORVANE_END_TO_END_DRIVER);
        command.insert(command.end(), arguments.begin(), arguments.end());
        pf::ChildProcess child(network == Network::TestServices ? "ip" : "unshare", command);
        pf::ChildProcess::Environment env = environment();
        for (const auto &[name, value] : overrides)
            env[name] = value;
        child.setEnvironment(env);
        child.setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(ChildTimeout));
        Launch launch;
        launch.result = child.run();
        launch.endedAt = steadyNow();
        std::istringstream output(pf::stringFromData(launch.result.standardOutput));
        for (std::string line; std::getline(output, line);)
            launch.lines.push_back(line);
        return launch;
    }

    static void expectCleanExit(const Launch &launch)
    {
        EXPECT_TRUE(launch.result.launched());
        EXPECT_FALSE(launch.result.timedOut) << "still running after the bound";
        EXPECT_EQ(launch.result.terminationSignal, 0);
        EXPECT_EQ(launch.result.exitStatus, 0);
        EXPECT_EQ(launch.withPrefix("qt-warning "), std::vector<std::string>());
        EXPECT_EQ(launch.withPrefix("menu-failed "), std::vector<std::string>());
    }

    QTemporaryDir m_home;
    std::unique_ptr<pf::testing::TestHTTPServer> m_services;
};

TEST_F(EndToEndTest, TheLastTabAndTextReturnAtTheNextStartWithoutRunning)
{
    const Launch tour = launch({"tour", TypedText});
    SCOPED_TRACE(tour.transcript());
    expectCleanExit(tour);
    EXPECT_EQ(tour.withPrefix("tab "),
              (std::vector<std::string> {"NetworkInfo", "Ping", "GeoIP", "Whois", "NSLookup", "Dig",
                                         "LANScanner", "Whois"}));
    // A placeholder in the Whois tab has neither a search field nor a
    // hand-off activity: then nothing is there to come back.
    const bool typed = tour.withPrefix("typed ") == std::vector<std::string> {TypedText};
    if (!typed) {
        EXPECT_EQ(tour.withPrefix("no-field").size(), 1u);
        std::printf("the Whois tab holds no search screen: its restore is not checked\n");
    }

    const Launch reopen = launch({"reopen", TypedText});
    SCOPED_TRACE(reopen.transcript());
    expectCleanExit(reopen);
    EXPECT_EQ(reopen.withPrefix("running "), std::vector<std::string> {"no"});
    if (typed) {
        EXPECT_EQ(reopen.withPrefix("open "), std::vector<std::string> {"Whois"});
        EXPECT_EQ(reopen.withPrefix("text "), std::vector<std::string> {TypedText});
    }
    // A run reports its start as a button press; a restore at start runs
    // nothing, so the user pressed nothing before Quit.
    for (const auto &event : reopen.withPrefix("analytics "))
        EXPECT_EQ(event.find("buttonPress"), std::string::npos) << event;
}

// On a real X server with a window manager: the window keeps its frame
// from start to start, and the window system knows it as Corvane.
TEST_F(EndToEndTest, OnADesktopTheWindowKeepsItsFrameAndItsNameAcrossStarts)
{
    pf::testing::VirtualDisplay display({.windowManager = true});
    if (!display.problem().empty())
        GTEST_SKIP() << display.problem();
    const pf::ChildProcess::Environment desktop
        = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.display()}};
    std::vector<std::string> frames;
    std::vector<std::string> saved;
    for (int start = 0; start < 3; ++start) {
        const Launch run = launch({"desktop", TypedText}, Network::TestServices, desktop);
        SCOPED_TRACE("start " + std::to_string(start) + "\n" + run.transcript());
        expectCleanExit(run);
        ASSERT_EQ(run.withPrefix("frame ").size(), 1u);
        frames.push_back(run.withPrefix("frame ").front());
        saved.push_back(run.withPrefix("saved ").at(0));
        if (start > 0)
            continue;
        // The window class the desktop entry's StartupWMClass names, and
        // a title for the task bar although the window shows none.
        const auto xprop = run.withPrefix("xprop ");
        const auto has = [&](const std::string &text) {
            return std::any_of(xprop.begin(), xprop.end(), [&](const std::string &line) {
                return line.find(text) != std::string::npos;
            });
        };
        // The close button is reachable, not covered by the menu bar.
        ASSERT_EQ(run.withPrefix("at-close ").size(), 1u);
        EXPECT_NE(run.withPrefix("at-close ").front(), "QMenuBar");
        EXPECT_NE(run.withPrefix("at-close ").front(), "nothing");
        EXPECT_TRUE(has(R"(WM_CLASS(STRING) = "corvane", "Corvane")"));
        // Docks tie the window to the launcher that names its class.
        QFile entry(QStringLiteral(CORVANE_DESKTOP_ENTRY));
        ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
        EXPECT_TRUE(QString::fromUtf8(entry.readAll())
                        .split(QLatin1Char('\n'))
                        .contains(QStringLiteral("StartupWMClass=Corvane")));
        EXPECT_TRUE(has(R"(_NET_WM_NAME(UTF8_STRING) = "Corvane")"));
    }
    // 960 x 640 of content and the menu bar, at the first start and after.
    std::istringstream first(frames[0]);
    double x = 0, y = 0, width = 0, height = 0;
    first >> x >> y >> width >> height;
    EXPECT_EQ(width, 960);
    EXPECT_GT(height, 640);
    EXPECT_LT(height, 640 + 40);
    for (int start = 1; start < 3; ++start) {
        EXPECT_EQ(frames[start], frames[0]) << "start " << start;
        EXPECT_EQ(saved[start], saved[0]) << "start " << start;
    }
}

TEST_F(EndToEndTest, QuitAndTheQuitSignalsEndTheProcessPromptlyAndKeepTheState)
{
    // The Internet is reachable, and the public-address services take far
    // longer to answer than anyone waits to quit.
    setUpOrFail({"link add en0 type veth peer name en1", "link set en0 up", "link set en1 up",
                 "addr add 192.0.2.10/24 dev en0", "route add default via 192.0.2.1"});
    for (const char *path : {"/ip", "/info"}) {
        pf::testing::TestHTTPRoute slow
            = pf::testing::TestHTTPRoute::text(R"({"ip":"192.0.2.10"})", "application/json");
        slow.delaySeconds = 60;
        m_services->route(path, slow);
    }
    // Or their names are being looked up, from a name server that takes a
    // query and never answers.
    std::string whyNot;
    ASSERT_TRUE(m_namespace->setResolverConfiguration("nameserver 127.0.0.1\n",
                                                      "hosts: files dns\n", &whyNot))
        << whyNot;
    SilentNameServer silent;
    ASSERT_TRUE(m_namespace->run([&] { silent.open(); }));
    ASSERT_TRUE(silent.isOpen()) << "nothing could listen on port 53 in the namespace";
    const std::string port = std::to_string(m_services->port());
    const pf::ChildProcess::Environment unresolved = {
        {"CORVANE_IPV4_ADDRESS_URL", "http://services.corvane.test:" + port + "/ip"},
        {"CORVANE_IPV6_ADDRESS_URL", "http://services.corvane.test:" + port + "/ip"},
        {"CORVANE_IPINFO_API_URL", "http://services.corvane.test:" + port + "/info"},
    };
    struct Row
    {
        const char *what;
        std::string mode;
        std::string text;
        std::string marker;
        pf::ChildProcess::Environment overrides;
    };
    const Row rows[] = {
        {"Quit from the menu", "tour", "quit.test", "quit-at ", {}},
        {"Quit with the lookups waiting for replies", "idle", "", "quit-at ", {}},
        {"Quit with the lookups resolving names", "idle", "", "quit-at ", unresolved},
        {"SIGTERM", "sigterm", "signal.test", "signal-at ", {}},
        // Ctrl+C in the terminal, and the terminal closed.
        {"SIGINT", "sigint", "interrupt.test", "signal-at ", {}},
        {"SIGHUP", "sighup", "hangup.test", "signal-at ", {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A program that waits on network time-outs misses the bound every
        // time; a busy machine can delay a prompt end once, so the quickest
        // of a few starts counts.
        Launch first;
        std::optional<std::chrono::microseconds> after;
        for (int attempt = 0; attempt < QuitAttempts && (!after || *after > QuitBound); ++attempt) {
            first = launch({row.mode, row.text.empty() ? TypedText : row.text},
                           Network::TestServices, row.overrides);
            // A signal handled is a normal end of the program.
            expectCleanExit(first);
            after = first.endedAfter(row.marker);
            ASSERT_TRUE(after) << first.transcript();
            std::printf("%s: the process ended %.1f ms after it\n", row.what,
                        after->count() / 1000.0);
        }
        SCOPED_TRACE(first.transcript());
        EXPECT_LE(*after, QuitBound)
            << "ended " << after->count() / 1000.0 << " ms after " << row.marker;
        // Either way the program saved what the next start brings back.
        if (row.text.empty() || first.withPrefix("typed ").empty())
            continue;
        const Launch next = launch({"reopen", row.text});
        SCOPED_TRACE(next.transcript());
        expectCleanExit(next);
        EXPECT_EQ(next.withPrefix("open "), std::vector<std::string> {"Whois"});
        EXPECT_EQ(next.withPrefix("text "), std::vector<std::string> {row.text});
    }
}

TEST_F(EndToEndTest, WithoutANetworkTheInternetIsNotReachableAndNothingComplains)
{
    // Not even loopback is up, and no route leads anywhere.
    const Launch idle = launch({"idle", TypedText}, Network::None);
    SCOPED_TRACE(idle.transcript());
    expectCleanExit(idle);
    EXPECT_EQ(idle.withPrefix("status "), std::vector<std::string> {"Not Reachable"});
    const std::string errors = pf::stringFromData(idle.result.standardError);
    EXPECT_EQ(errors.find("routing table"), std::string::npos);
    EXPECT_EQ(errors.find("netlink"), std::string::npos);
}

TEST_F(EndToEndTest, WithoutADisplayTheProgramSaysSoInOneLineAndEnds)
{
    // The program itself, as a user starts it, with no display named.
    pf::ChildProcess::Environment env = environment();
    env.erase("QT_QPA_PLATFORM");
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    pf::ChildProcess child("ip", {"netns", "exec", m_namespace->name(), CORVANE_PROGRAM});
    child.setEnvironment(env);
    child.setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(ChildTimeout));
    const pf::ChildProcessResult result = child.run();
    const std::string errors = pf::stringFromData(result.standardError);
    SCOPED_TRACE(errors);
    EXPECT_FALSE(result.timedOut) << "still running without a display";
    EXPECT_EQ(result.terminationSignal, 0);
    EXPECT_NE(result.exitStatus, 0);
    EXPECT_TRUE(result.standardOutput.empty());
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line";
    EXPECT_NE(errors.find("no display"), std::string::npos);
    EXPECT_NE(errors.find("DISPLAY"), std::string::npos);
}

} // namespace

TEST_F(EndToEndTest, TheAnalyticsKitKeepsTheRunsEventsOnDisk)
{
    const Launch run = launch({"tally", TypedText});
    SCOPED_TRACE(run.transcript());
    expectCleanExit(run);
    // No settings were downloaded (the built-in hosts never resolve), so
    // every event stays in the events folder.
    const QString events = m_home.filePath(
        QStringLiteral("cache/com.faultline.data/net.brantwell.corvane/analytics/v2/events"));
    std::string logs;
    for (const QString &name : QDir(events).entryList(QDir::Files)) {
        QFile file(events + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const std::string bytes = file.readAll().toStdString();
        logs += name.endsWith(QStringLiteral(".multipartmime")) ? logOfPackage(bytes) : bytes;
    }
    for (const std::string &expected :
         {std::string("\tmetadata\t"), std::string("\tapp_launched\t"),
          std::string("\"custom_type\":\"App Start\""),
          std::string("\"predefined_type\":\"content_view\""), std::string("\tapp_terminated\t")})
        EXPECT_NE(logs.find(expected), std::string::npos) << expected << " in\n" << logs;
}

namespace {

// A listening TCP socket on loopback, on a port the kernel picks.
int listenOnLoopback(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0
        || ::listen(fd, 4) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The next connection, or -1 when none came within the bound.
int acceptWithin(int listener, std::chrono::milliseconds bound)
{
    pollfd entry {listener, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(bound.count())) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

void closeIfOpen(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace

// The settings download fails while the process ends: its first request is
// held until the program's exit handlers and static destructors have run,
// then dropped; the retry the SDK schedules is dropped too. The failure is
// reported from a network thread of a process whose statics are gone, so
// anything it reaches that was not made to last until the end shows under
// the sanitizers.
TEST_F(EndToEndTest, ASettingsDownloadFailingWhileTheProcessEndsEndsCleanly)
{
    constexpr auto PeerBound = std::chrono::milliseconds(15000);
    int settingsPort = 0;
    int exitPort = 0;
    int settings = -1;
    int exitPeer = -1;
    ASSERT_TRUE(m_namespace->run([&] {
        settings = listenOnLoopback(&settingsPort);
        exitPeer = listenOnLoopback(&exitPort);
    }));
    ASSERT_GE(settings, 0);
    ASSERT_GE(exitPeer, 0);
    bool retriedWhileEnding = false;
    std::thread peer([&] {
        const int first = acceptWithin(settings, PeerBound);
        const int ending = acceptWithin(exitPeer, PeerBound);
        closeIfOpen(first);
        const int retry = acceptWithin(settings, PeerBound);
        retriedWhileEnding = first >= 0 && ending >= 0 && retry >= 0;
        closeIfOpen(retry);
        closeIfOpen(ending);
    });
    const Launch run
        = launch({"tally", TypedText}, Network::TestServices,
                 {{"SettingsEndpoint", "http://127.0.0.1:" + std::to_string(settingsPort)},
                  {"CORVANE_EXIT_PEER_PORT", std::to_string(exitPort)}});
    peer.join();
    ::close(settings);
    ::close(exitPeer);
    SCOPED_TRACE(run.transcript());
    expectCleanExit(run);
    EXPECT_TRUE(retriedWhileEnding);
    EXPECT_NE(pf::stringFromData(run.result.standardError).find("failed to download settings"),
              std::string::npos);
}

TEST_F(EndToEndTest, WithoutTheSdkConfigurationTheProgramRunsOnAndSaysWhy)
{
    const Launch run = launch({"untrellised", TypedText});
    SCOPED_TRACE(run.transcript());
    expectCleanExit(run);
    EXPECT_EQ(run.withPrefix("window "), std::vector<std::string> {"open"});
    EXPECT_EQ(run.withPrefix("open "), std::vector<std::string> {"GeoIP"});
    const std::string errors = pf::stringFromData(run.result.standardError);
    EXPECT_NE(errors.find("TRLException: [Trellis] Value of Info.plist key \"Trellis\" must be a "
                          "NSDictionary.; running without crash reports and analytics"),
              std::string::npos);
    // Nothing was recorded.
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(
        QStringLiteral("cache/com.faultline.data/net.brantwell.corvane/analytics"))));
}

namespace {

constexpr const char *CrashReportsPath
    = "/sdk-api/v1/platforms/mac/apps/net.brantwell.corvane/reports";
constexpr auto CrashRunBound = std::chrono::seconds(20);

// The program itself running on a thread of the test, in the test's
// namespace, until it ends or the test ends it.
class RunningProgram
{
public:
    RunningProgram(const std::string &namespaceName, const pf::ChildProcess::Environment &env)
        : m_child("ip", {"netns", "exec", namespaceName, CORVANE_PROGRAM})
    {
        m_child.setEnvironment(env);
        m_child.setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(CrashRunBound));
        m_thread = std::thread([this] { m_result = m_child.run(); });
    }
    ~RunningProgram()
    {
        m_child.terminate();
        if (m_thread.joinable())
            m_thread.join();
    }
    // The program's process id once `ip` has become it (it execs in place).
    int programPid() const
    {
        const int pid = m_child.processIdentifier();
        if (pid <= 0)
            return 0;
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        return exe == QFileInfo(QString::fromUtf8(CORVANE_PROGRAM)).canonicalFilePath() ? pid : 0;
    }
    bool running() const { return m_child.isRunning(); }
    pf::ChildProcessResult finish()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_result;
    }
    void terminate() { m_child.terminate(); }

private:
    pf::ChildProcess m_child;
    pf::ChildProcessResult m_result;
    std::thread m_thread;
};

constexpr int PollMs = 50;

// Polls `condition` every PollMs until it holds or `bound` has passed.
template<typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    return true;
}

} // namespace

TEST_F(EndToEndTest, ACrashIsRecordedAndTheNextStartSendsIt)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's runtime keeps the crash signals: the kit records nothing there";
#endif
    // Whatever the kernel would dump stays out of the machine's crash tools.
    const rlimit noCore {0, 0};
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    m_services->route(
        "/spi/v2/platforms/mac/apps/net.brantwell.corvane/settings",
        pf::testing::TestHTTPRoute::text(R"({"app":{"status":"activated"}})", "application/json"));
    pf::testing::TestHTTPRoute accepted
        = pf::testing::TestHTTPRoute::text("{}", "application/json");
    accepted.status = 202;
    m_services->route(CrashReportsPath, accepted);
    pf::ChildProcess::Environment env = environment();
    for (const char *endpoint :
         {"SettingsEndpoint", "ConfigureEndpoint", "FaultlineReportsEndpoint"})
        env[endpoint] = m_services->baseURL();
    const QDir store(
        m_home.filePath(QStringLiteral("cache/com.faultline.data/net.brantwell.corvane/v3")));
    const auto runsIn = [&store](const char *folder) {
        return QDir(store.filePath(QString::fromLatin1(folder)))
            .entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    };

    // The first run, sent SIGSEGV once its crash capture is ready (the
    // run's metadata is written, and the launch marker, made before it, is
    // gone with the first turn of the main loop), dies by it as it would
    // without the kit, and leaves its report behind.
    std::string crashedRun;
    {
        RunningProgram first(m_namespace->name(), env);
        ASSERT_TRUE(waitUntil(
            [&] {
                const QStringList runs = runsIn("active");
                return runs.size() == 1 && first.programPid() > 0
                    && QFileInfo::exists(store.filePath(QStringLiteral("active/") + runs.front()
                                                        + QStringLiteral("/metadata.clsrecord")))
                    && !QFileInfo::exists(store.filePath(QStringLiteral("launchmarker")));
            },
            CrashRunBound))
            << "no report directory appeared";
        crashedRun = runsIn("active").front().toStdString();
        ASSERT_EQ(::kill(first.programPid(), SIGSEGV), 0);
        const pf::ChildProcessResult result = first.finish();
        SCOPED_TRACE(pf::stringFromData(result.standardError));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.terminationSignal, SIGSEGV);
    }
    const QString crashed
        = store.filePath(QStringLiteral("active/") + QString::fromStdString(crashedRun));
    QFile signalRecord(crashed + QStringLiteral("/signal.clsrecord"));
    ASSERT_TRUE(signalRecord.open(QIODevice::ReadOnly)) << "the crash was not recorded";
    EXPECT_NE(signalRecord.readAll().indexOf("\"signal\""), -1);

    // The next start posts that report, once, and then drops it.
    RunningProgram next(m_namespace->name(), env);
    const auto posts = [this] {
        std::vector<pf::testing::TestHTTPRequest> found;
        for (const auto &request : m_services->requests()) {
            if (request.path() == CrashReportsPath)
                found.push_back(request);
        }
        return found;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return !posts().empty() && !QFileInfo::exists(crashed) && runsIn("prepared").empty();
        },
        CrashRunBound))
        << "the report was not sent";
    // Time for a second post, were one coming.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    next.terminate();
    const pf::ChildProcessResult result = next.finish();
    SCOPED_TRACE(pf::stringFromData(result.standardError));
    EXPECT_FALSE(result.timedOut);
    const auto sent = posts();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("X-Faultline-API-Key"),
              std::optional<std::string>("0000000000000000000000000000000000000000"));
    EXPECT_NE(pf::stringFromData(sent[0].body).find(crashedRun), std::string::npos)
        << "the package names the crashed run";
    EXPECT_EQ(runsIn("processing"), QStringList());
}
