// A fresh SDK core per process: the manager makes its own network client
// with the pinned roots, as at a real start, and talks to loopback peers
// named by the endpoint variables. Nothing here resolves a name.
#include "BundleInfo.h"
#include "SettingsPeer.h"

#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLPinnedCertificates.h"
#include "Trellis/TRLSettings.h"
#include "Trellis/TRLSettingsOnboardingManager.h"

#include "pf/Certificate.h"
#include "pf/MainBundle.h"
#include "pf/testing/ScopedEnvironment.h"
#include "pf/testing/TestCertificateAuthority.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

namespace {

using pf::testing::ScopedEnvironment;
using pf::testing::TestCertificateAuthority;
using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

constexpr const char *kBundleIdentifier = "io.corvane.EndToEnd";
// The status "new" makes the manager create the application. kReady differs by a feature flag that
// the test reads back through the settings model, which shows that the second download is the one
// in use.
const std::string kNew = R"({"app":{"status":"new"}})";
const std::string kReady = R"({"app":{"status":"activated"},"features":{"crash":true}})";

// With the endpoints in the "Faultline" dictionary when given.
pf::Dictionary appInfo(const std::optional<std::string> &endpoints = std::nullopt)
{
    pf::Dictionary info = {{"CFBundleIdentifier", kBundleIdentifier},
                           {"CFBundleVersion", "7"},
                           {"CFBundleShortVersionString", "1.0"}};
    // One peer plays both services, so both keys get the same address. Without an argument the
    // dictionary is absent, and the endpoints must come from elsewhere.
    if (endpoints)
        info.set(
            "Faultline",
            pf::Dictionary {{"SettingsEndpoint", *endpoints}, {"ConfigureEndpoint", *endpoints}});
    return info;
}

// Made on first use and kept for the whole process, because the case table holds authorities by
// reference. Its root is left out of the pinned list, so a chain it issues must be refused.
const TestCertificateAuthority &secondAuthority()
{
    static const TestCertificateAuthority authority;
    return authority;
}

// First the application is unknown, after its creation it is known.
class OnboardingPeer
{
public:
    OnboardingPeer(bool tls, bool ipv6, const TestCertificateAuthority &authority)
        : m_server(TestHTTPServer::Options {ipv6, tls ? authority.localhost().chainFile : "",
                                            tls ? authority.localhost().keyFile : ""})
        , m_base(std::string(tls ? "https://" : "http://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":"
                 + std::to_string(m_server.port()))
    {
        // The handler keeps a pointer to this object, so the peer must stay where it was built.
        // The lock guards m_created, which one request sets and later ones read.
        m_server.setHandler([this](const TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
            std::lock_guard lock(m_mutex);
            if (request.method == "POST")
                m_created = true;
            // Only a GET before the first POST gets kNew. The POST has already set m_created, so
            // it is answered with kReady itself.
            return TestHTTPRoute::text(request.method == "GET" && !m_created ? kNew : kReady,
                                       "application/json");
        });
    }
    const TestHTTPServer &server() const { return m_server; }
    const std::string &baseURL() const { return m_base; }

    std::vector<std::string> exchanges() const
    {
        std::vector<std::string> names;
        // The path leaves out the query, so the expected exchanges need not repeat versions and
        // instance.
        for (const auto &request : m_server.requests())
            names.push_back(request.method + " " + request.path());
        return names;
    }

private:
    // Members are destroyed in reverse order: the server goes before the mutex and the flag that
    // its handler uses. Keep both declared above it.
    std::mutex m_mutex;
    bool m_created = false;
    TestHTTPServer m_server;
    std::string m_base;
};

struct EndToEndCase
{
    const char *name;
    bool tls;
    bool ipv6;
    const TestCertificateAuthority &serverAuthority;
    bool endpointsFromInfo; // else from the environment
    // False stands for a refused handshake, after which no request, no notification and no stored
    // file may be seen.
    bool reachesPeer;
};

TEST(SettingsEndToEndTest, SettingsAndOnboardingOverHTTPAndPinnedHTTPS)
{
    const auto &ours = TestCertificateAuthority::shared();
    const std::vector<EndToEndCase> cases = {
        {"HTTP over IPv4", false, false, ours, false, true},
        {"HTTP over IPv6", false, true, ours, false, true},
        {"HTTPS to the pinned root over IPv4", true, false, ours, false, true},
        {"HTTPS to the pinned root over IPv6", true, true, ours, false, true},
        {"endpoints from the information dictionary", true, false, ours, true, true},
        {"HTTPS to a second authority", true, false, secondAuthority(), false, false},
    };
    // Set before the loop, because each manager builds its own client inside it. Only the root of
    // the shared authority is pinned, so the last row's server presents a chain that ends at no
    // pinned root.
    TRLSetPinnedCertificatesForTesting(std::vector<std::shared_ptr<pf::Certificate>> {
        pf::Certificate::createWithData(ours.rootData())});
    const std::string settingsPath
        = std::string("/spi/v2/platforms/mac/apps/") + kBundleIdentifier + "/settings";
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        SettingsTree tree;
        OnboardingPeer peer(row.tls, row.ipv6, row.serverAuthority);
        // A null value leaves the variables unset. They win over the information dictionary, so
        // the row that takes its endpoints from there must not have them.
        const char *environment = row.endpointsFromInfo ? nullptr : peer.baseURL().c_str();
        ScopedEnvironment settingsEndpoint("SettingsEndpoint", environment);
        ScopedEnvironment configureEndpoint("ConfigureEndpoint", environment);
        BundleInfo info(
            appInfo(row.endpointsFromInfo ? std::optional(peer.baseURL()) : std::nullopt));
        SettingsNotifications notifications;
        TrellisLines lines;
        auto manager = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
            TRLApplicationIdentiferModel::initWithInstallID("install-e2e"));
        ASSERT_TRUE(manager && manager->networkClient());
        manager->beginSettingsAndOnboardingOperations("API-KEY",
                                                      {{"com.trellis.faultline.mac", "3.10.1"}});
        // The session is invalidated at the end of a cycle whether it succeeded or failed, so one
        // wait serves both kinds of row.
        ASSERT_TRUE(
            waitUntil([&] { return manager->networkClient()->session()->isInvalidated(); }));

        // Spelled out by hand instead of asking the manager, so that the place of the file is
        // checked as well as its content.
        const std::string stored = tree.root() + "/cache/io.trellis.sdk.mac.data/"
            + kBundleIdentifier + "/settings.json";
        if (row.reachesPeer) {
            EXPECT_EQ(
                peer.exchanges(),
                (std::vector<std::string> {"GET " + settingsPath, "POST /spi/v1/platforms/mac/apps",
                                           "GET " + settingsPath}));
            EXPECT_EQ(notifications.count(), 1);
            EXPECT_EQ(fileText(stored), kReady);
            const auto settings = manager->settingsModel()->settingsDictionary();
            ASSERT_TRUE(settings);
            EXPECT_TRUE(settings->get("features")["crash"].toBool());
            continue;
        }
        // Refused inside the handshake: not one request byte, no retry.
        EXPECT_TRUE(peer.server().requests().empty());
        EXPECT_EQ(peer.server().connectionCount(), 1);
        EXPECT_EQ(notifications.count(), 0);
        EXPECT_FALSE(pf::files::exists(stored));
        EXPECT_TRUE(lines.contains("failed to download settings "));
    }
    // The pinned list is global state that outlives the objects of the loop, so the override is
    // withdrawn explicitly.
    TRLSetPinnedCertificatesForTesting(std::nullopt);
}

// With neither variables nor dictionary the built-in endpoints apply. Their names end in
// ".invalid", so the download must fail without a peer, and the cycle must still come to its end.
TEST(SettingsEndToEndTest, WithoutConfiguredEndpointsNothingIsSent)
{
    BundleInfo info(appInfo());
    SettingsTree tree;
    ScopedEnvironment settingsEndpoint("SettingsEndpoint", nullptr);
    ScopedEnvironment configureEndpoint("ConfigureEndpoint", nullptr);
    SettingsNotifications notifications;
    TrellisLines lines;
    auto manager = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
        TRLApplicationIdentiferModel::initWithInstallID("install-e2e"));
    const auto started = std::chrono::steady_clock::now();
    manager->beginSettingsAndOnboardingOperations("API-KEY", {});
    ASSERT_TRUE(waitUntil([&] { return manager->networkClient()->session()->isInvalidated(); }));
    // Both tries fail at once; only the retry's wait (2 s and jitter) passes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(notifications.count(), 0);
    EXPECT_TRUE(lines.contains("failed to download settings "));
    // A failed download must not even create the directory it would have stored into.
    EXPECT_FALSE(pf::files::exists(tree.root() + "/cache"));
}

} // namespace
