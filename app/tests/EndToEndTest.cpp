#include <pf/ChildProcess.h>
#include <pf/Data.h>
#include <pf/testing/NamespaceTest.h>
#include <pf/testing/TestHTTPServer.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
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

constexpr auto ChildTimeout = std::chrono::seconds(8);
constexpr const char *TypedText = "example.test";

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

    Launch launch(const std::vector<std::string> &arguments) const
    {
        std::vector<std::string> command
            = {"netns", "exec", m_namespace->name(), CORVANE_END_TO_END_DRIVER};
        command.insert(command.end(), arguments.begin(), arguments.end());
        pf::ChildProcess child("ip", command);
        child.setEnvironment(environment());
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
