// The beta checker: dormant without a token; with one (through its token
// seam) it asks the loopback service once per settings download, keeps the
// update it is told of, holds further checks back for the suspension time
// and lets a failed check be followed by another.

#include "Faultline/FLTBetaController.h"
#include "Faultline/FLTBetaUpdate.h"
#include "Faultline/FLTSettings.h"
#include "Trellis/TRLSettingsOnboardingManager.h"
#include "Trellis/Trellis.h"

#include "pf/MainBundle.h"
#include "pf/NotificationCenter.h"
#include "pf/URLError.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

namespace {

// The last but one path part is the CFBundleIdentifier that SetUp installs. The two must stay the
// same, or the answers are registered where no check arrives and checks() finds nothing.
constexpr const char *kCheckPath = "/spi/v2/platforms/mac/apps/com.example.beta/beta_update_check";

// Supplies the key that the header test later expects back in X-Faultline-API-Key.
class BetaDelegate : public FLTBetaControllerDelegate
{
public:
    std::string APIKeyForBetaController(FLTBetaController &) override { return "beta-key"; }
    std::shared_ptr<FLTSettings> settingsForBetaController(FLTBetaController &) override
    {
        // Built from a null argument, so no test provides a suspension time; the 3600 seconds
        // expected further down arise without one.
        return std::make_shared<FLTSettings>(nullptr);
    }
};

// Suspension timers, run when the test says so.
class ManualScheduler
{
public:
    // The returned function captures this, so the scheduler has to outlive its use by a
    // controller. In the fixture it is a member, while the controllers are locals of the test
    // bodies.
    FLTBetaController::Scheduler scheduler()
    {
        return [this](double seconds, std::function<void()> block) {
            std::lock_guard lock(m_mutex);
            m_delays.push_back(seconds);
            m_blocks.push_back(std::move(block));
        };
    }
    std::vector<double> delays() const
    {
        // Returns a copy taken under the lock. runAll() empties only the blocks, so this remains
        // the full history of requested delays.
        std::lock_guard lock(m_mutex);
        return m_delays;
    }
    void runAll()
    {
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard lock(m_mutex);
            // The blocks are taken out under the lock but run after it is released: a block that
            // schedules again would otherwise lock a non-recursive mutex twice. Whatever it adds
            // waits for the next runAll().
            blocks.swap(m_blocks);
        }
        for (auto &block : blocks)
            block();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_delays;
    std::vector<std::function<void()>> m_blocks;
};

class BetaUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dictionary is set anew before each test of the fixture, so a test may replace it
        // without affecting the next one here.
        pf::MainBundle::setInfoDictionary(pf::Dictionary {
            {"CFBundleIdentifier", "com.example.beta"},
            {"CFBundleName", "Beta Example"},
            {"CFBundleVersion", "7"},
            {"CFBundleShortVersionString", "1.2"},
            {"FaultlineSignedForDistribution", true},
        });
        ::setenv("FaultlineBetaEndpoint", m_server.baseURL().c_str(), 1);
    }
    // The environment outlives the fixture, whose server address is of no use to later tests.
    void TearDown() override { ::unsetenv("FaultlineBetaEndpoint"); }

    // std::nullopt stands for a missing token. The controller gets the manual timers, so a
    // suspension ends only when a test calls runAll().
    std::shared_ptr<FLTBetaController> makeController(std::optional<std::string> token)
    {
        return std::make_shared<FLTBetaController>(
            m_delegate, [token] { return token; }, m_timers.scheduler());
    }
    void answer(int status, const std::string &body)
    {
        TestHTTPRoute route = TestHTTPRoute::text(body, "application/json");
        route.status = status;
        m_server.route(kCheckPath, route);
    }
    std::vector<pf::testing::TestHTTPRequest> checks() const
    {
        std::vector<pf::testing::TestHTTPRequest> found;
        for (const auto &request : m_server.requests()) {
            // path() is compared without the query, which the checks carry in target. Requests to
            // other paths are not counted.
            if (request.path() == kCheckPath)
                found.push_back(request);
        }
        return found;
    }
    // Plays the part of a finished settings download by posting its notification, so no real
    // download is needed to trigger a check.
    static void settingsDownloaded()
    {
        pf::NotificationCenter::defaultCenter().post(TRLSettingsAvailableNotification);
    }
    // A check ends on the controller's queue once its answer has come.
    static bool waitUntilSettled(FLTBetaController &controller)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Draining the queue alone is not enough: the answer may still be on its way and bring
            // more work to the queue. So retrying() is read after each drain, with a short sleep
            // between rounds.
            controller.waitForQueue();
            if (!controller.retrying())
                return true;
            // Tested after the state, so at least one look is taken; a check that never ends fails
            // the test instead of hanging it.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    TestHTTPServer m_server;
    std::shared_ptr<BetaDelegate> m_delegate = std::make_shared<BetaDelegate>();
    ManualScheduler m_timers;
};

TEST_F(BetaUpdate, withoutATokenNothingIsAsked)
{
    auto controller = makeController(std::nullopt);
    // Support is confirmed first, so the missing token is the only reason left for start() to
    // refuse.
    EXPECT_TRUE(FLTBetaController::isBetaSupported());
    EXPECT_FALSE(controller->start());
    settingsDownloaded();
    // Lets work that was queued by mistake run before the requests are counted.
    controller->waitForQueue();
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(BetaUpdate, onlyBuildsSignedForDistributionTakePart)
{
    // Replaces the whole dictionary, which drops FaultlineSignedForDistribution.
    pf::MainBundle::setInfoDictionary(pf::Dictionary {{"CFBundleIdentifier", "com.example.beta"}});
    EXPECT_FALSE(FLTBetaController::isBetaSupported());
    auto controller = makeController("token");
    // With a token, start() succeeds even in an unsupported build, so it is the check itself that
    // must hold back. It is called directly here, without a notification.
    ASSERT_TRUE(controller->start());
    controller->checkForUpdate();
    controller->waitForQueue();
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(BetaUpdate, anUpdateIsKeptAndChecksRestForTheSuspensionTime)
{
    answer(200, R"({"url":"https://builds.example.test/beta/8.zip","version_string":"1.3"})");
    auto controller = makeController("token-1");
    ASSERT_TRUE(controller->start());
    settingsDownloaded();
    ASSERT_TRUE(waitUntilSettled(*controller));

    const auto sent = checks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "GET");
    // The comparison is exact, including parameter order. 7 is CFBundleVersion and 1.2 is
    // CFBundleShortVersionString from SetUp.
    EXPECT_EQ(sent[0].target.substr(sent[0].target.find('?')),
              "?build_version=7&display_version=1.2&instance="
                  + Trellis::sharedSDK().instanceIdentifier() + "&source=3");
    const std::pair<const char *, const char *> headers[] = {
        {"X-Faultline-Beta-Token", "token-1"},
        {"X-Faultline-API-Key", "beta-key"},
        {"X-Faultline-API-Client-Id", "com.trellis.faultline.mac"},
        {"User-Agent", "Faultline Mac SDK/3.8.6"},
        {"Accept", "application/json"},
    };
    // Comparing optionals makes an absent header a plain failure that names the header.
    for (const auto &[name, value] : headers)
        EXPECT_EQ(sent[0].header(name), std::optional<std::string>(value)) << name;

    const auto update = controller->activeUpdate();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->url().absoluteString(), "https://builds.example.test/beta/8.zip");
    EXPECT_EQ(update->version(), "1.3");
    // Equality with a one-element vector also proves that just one timer was requested.
    EXPECT_EQ(m_timers.delays(), std::vector<double> {3600.0});

    // Suspended: the next download asks nothing.
    EXPECT_TRUE(controller->checksSuspended());
    settingsDownloaded();
    ASSERT_TRUE(waitUntilSettled(*controller));
    // Still 1, the request from the first download.
    EXPECT_EQ(checks().size(), 1u);
    // Once the suspension ends, it asks again.
    m_timers.runAll();
    EXPECT_FALSE(controller->checksSuspended());
    settingsDownloaded();
    ASSERT_TRUE(waitUntilSettled(*controller));
    EXPECT_EQ(checks().size(), 2u);
}

TEST_F(BetaUpdate, aFailedCheckIsFollowedByTheNextOne)
{
    answer(400, "{}");
    auto controller = makeController("token");
    ASSERT_TRUE(controller->start());
    settingsDownloaded();
    ASSERT_TRUE(waitUntilSettled(*controller)) << "still marked as under way after the failure";
    EXPECT_EQ(checks().size(), 1u);
    EXPECT_FALSE(controller->activeUpdate());
    // No suspension follows a failure, so the next download asks again without runAll(), unlike
    // after a successful check.
    EXPECT_FALSE(controller->checksSuspended());
    settingsDownloaded();
    ASSERT_TRUE(waitUntilSettled(*controller));
    EXPECT_EQ(checks().size(), 2u);
}

TEST(BetaUpdateAnswer, onlyAWholeURLMakesAnUpdate)
{
    struct Row
    {
        const char *what;
        pf::Dictionary answer;
        bool update;
    };
    // Only the URL decides: a missing version is accepted, while a missing, non-text, unparsable
    // or relative URL is refused.
    const Row rows[] = {
        {"whole URL",
         {{"url", "https://builds.example.test/8.zip"}, {"version_string", "8"}},
         true},
        {"no version", {{"url", "https://builds.example.test/8.zip"}}, true},
        {"no URL", {{"version_string", "8"}}, false},
        {"URL not a text", {{"url", 8}}, false},
        {"not a URL", {{"url", "not a url at all"}}, false},
        {"relative", {{"url", "builds/8.zip"}}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        pf::OptError error;
        const auto update = FLTBetaUpdate::betaUpdateWithDictionary(row.answer, &error);
        EXPECT_EQ(update != nullptr, row.update);
        if (!row.update) {
            // Stops the test before a null error is dereferenced below.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), pf::kURLErrorDomain);
            EXPECT_EQ(error->code(), pf::URLErrorCannotParseResponse);
        }
    }
}

} // namespace
