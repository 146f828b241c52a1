#include <pf/ChildProcess.h>
#include <pf/Data.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/TestHTTPServer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// The program as a user meets it: two launches of main()'s entry with the
// driver (EndToEndDriver.cpp) in a child process, sharing temporary
// configuration folders. The child runs in a network namespace of its own
// whose only network is loopback, where the public-address services are
// served by a test server: whatever a screen would start cannot leave the
// machine.

namespace {

constexpr auto ChildTimeout = std::chrono::seconds(8);
constexpr const char *TypedText = "example.test";
// Bounds for the virtual X server and its window manager to come up.
constexpr int DisplayStartMs = 5000;
constexpr int PollMs = 50;

// An X server of our own in memory (Xvfb) with a small window manager
// (openbox) on it: what a window meets on a desktop, without one. Not
// available when either program is missing.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty()) {
            m_problem = "Xvfb or openbox is not installed (scripts/install-deps installs both)";
            return;
        }
        // A display number of this process's own, clear of a desktop's.
        for (int number = 90 + getpid() % 400; number < 1000 && m_display.empty(); number += 7) {
            if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                m_display = ":" + std::to_string(number);
        }
        m_server.start(xvfb,
                       {QString::fromStdString(m_display), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1600x1000x24"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        const QString socket
            = QStringLiteral("/tmp/.X11-unix/X") + QString::fromStdString(m_display.substr(1));
        if (!waitFor([&] { return QFileInfo::exists(socket); })) {
            m_problem = "Xvfb did not start";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(m_display));
        m_manager.setProcessEnvironment(env);
        m_manager.start(openbox, {QStringLiteral("--sm-disable")});
        // The manager is up once it has named itself on the root window.
        if (!waitFor([&] { return rootHas("_NET_SUPPORTING_WM_CHECK"); }))
            m_problem = "openbox did not take the display";
    }
    ~VirtualDisplay()
    {
        for (QProcess *process : {&m_manager, &m_server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(DisplayStartMs))
                process->kill();
            process->waitForFinished(DisplayStartMs);
        }
    }
    const std::string &problem() const { return m_problem; }
    const std::string &display() const { return m_display; }

private:
    template<typename Condition>
    static bool waitFor(Condition condition)
    {
        for (int waited = 0; waited < DisplayStartMs; waited += PollMs) {
            if (condition())
                return true;
            QThread::msleep(PollMs);
        }
        return condition();
    }
    bool rootHas(const char *property) const
    {
        pf::ChildProcess xprop("xprop", {"-display", m_display, "-root", property});
        xprop.setTimeout(std::chrono::milliseconds(DisplayStartMs));
        const auto result = xprop.run();
        const std::string text = pf::stringFromData(result.standardOutput);
        return result.exitStatus == 0 && text.find("window id") != std::string::npos;
    }

    QProcess m_server;
    QProcess m_manager;
    std::string m_display;
    std::string m_problem;
};

struct Launch
{
    pf::ChildProcessResult result;
    std::vector<std::string> lines;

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

    Launch launch(const std::vector<std::string> &arguments,
                  const pf::ChildProcess::Environment &extra = {}) const
    {
        std::vector<std::string> command
            = {"netns", "exec", m_namespace->name(), CORVANE_END_TO_END_DRIVER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        pf::ChildProcess child("ip", command);
        pf::ChildProcess::Environment env = environment();
        for (const auto &[name, value] : extra)
            env[name] = value;
        child.setEnvironment(env);
        child.setTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(ChildTimeout));
        Launch launch;
        launch.result = child.run();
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
    VirtualDisplay display;
    if (!display.problem().empty())
        GTEST_SKIP() << display.problem();
    const pf::ChildProcess::Environment desktop
        = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.display()}};
    std::vector<std::string> frames;
    std::vector<std::string> saved;
    for (int start = 0; start < 3; ++start) {
        const Launch run = launch({"desktop", TypedText}, desktop);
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

} // namespace
