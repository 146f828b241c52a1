/*
 * Checks settings and onboarding from the bottom up: reading the stored file, downloading and
 * replacing it, sending the create or update form, and at last the manager's whole cycle. Tests
 * that use the network start a loopback server, run an operation or the manager against it, and
 * wait for a recording delegate or for the session's invalidation before they check the outcome.
 * The information dictionary and the endpoint variables are shared by the process, so scoped
 * objects set them before the code that reads them runs. The client used here retries without
 * waiting, which lets full retry counts be checked quickly.
 */
#include "BundleInfo.h"
#include "ImageFixtures.h"
#include "SettingsPeer.h"

#include "Trellis/FLTURLSession.h"
#include "Trellis/FLTURLSessionConfiguration.h"
#include "Trellis/TRLApplicationIdentiferModel.h"
#include "Trellis/TRLDownloadAndSaveSettingsOperation.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLIcon.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLOnboardingOperation.h"
#include "Trellis/TRLSettings.h"
#include "Trellis/TRLSettingsOnboardingManager.h"

#include "pf/DispatchQueue.h"
#include "pf/Files.h"
#include "pf/HostInfo.h"
#include "pf/MainBundle.h"
#include "pf/URLError.h"
#include "pf/testing/ScopedEnvironment.h"
#include "pf/testing/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>

namespace {

using fixtures::Bytes;
using fixtures::fat;
using fixtures::MachO;
using fixtures::machO;
using fixtures::TemporaryDirectory;
using pf::testing::ScopedEnvironment;
using pf::testing::TestHTTPRequest;
using pf::testing::TestHTTPRoute;
using pf::testing::TestHTTPServer;

// Some expected URLs and request lines further down spell this identifier out as a literal, so a
// change here must be made there too.
constexpr const char *kBundleIdentifier = "io.corvane.Test";
constexpr const char *kInstallID = "5B2F0E8C-3D41-4C55-9A6E-0F7B1C2D3E4A";

// The expected URLs and forms quote these values. The space in "2.1 beta" is deliberate input: it
// must appear as %20 in a URL and unchanged in a form. Entries of extra are set last, on top of
// the common ones.
pf::Dictionary appInfo(pf::Dictionary extra = {})
{
    pf::Dictionary info = {{"CFBundleIdentifier", kBundleIdentifier},
                           {"CFBundleVersion", "63"},
                           {"CFBundleShortVersionString", "2.1 beta"},
                           {"CFBundleName", "Corvane"}};
    for (const auto &[key, value] : extra)
        info.set(key, value);
    return info;
}

const pf::Data &iconBytes()
{
    // One shared value, so the icon in the model, the expected hash and the expected form part
    // come from the same bytes. The hex escapes end before "P" and before the backslash, as
    // neither is a hex digit.
    static const pf::Data bytes = pf::dataFromString("\x89PNG\r\n\x1a\n icon bytes");
    return bytes;
}

// The model of this test program, with or without an icon.
std::shared_ptr<TRLApplicationIdentiferModel>
testModel(bool withIcon = true, const std::string &executable = pf::MainBundle::executablePath())
{
    // The icon comes from a callback, which captures the flag by value and so does not depend on
    // this function's frame. A null result stands for a program without an icon.
    return TRLApplicationIdentiferModel::initWithInstallID(
        kInstallID, executable, [withIcon]() -> std::shared_ptr<TRLIcon> {
            if (!withIcon)
                return nullptr;
            // The fractions are there to show that the form cuts and does not round: a width of
            // 512.7 must be sent as "512", not "513".
            return TRLIcon::initWithData(iconBytes(), {512.7, 512.2});
        });
}

// Retries start at once: eleven tries take milliseconds.
std::shared_ptr<TRLNetworkClient> instantClient()
{
    // The first hook ignores the requested delay and hands the block to a global queue, so a retry
    // starts at once but not inside the call that asked for it. The second returns a constant, so
    // what the client works out from it is the same on each run.
    return TRLNetworkClient::create(FLTURLSessionConfiguration::defaultSessionConfiguration(),
                                    nullptr, std::nullopt,
                                    {[](double, TRLNetworkClient::Block block) {
                                         pf::DispatchQueue::global()->async(std::move(block));
                                     },
                                     [] {
                                         return 0.5;
                                     }});
}

// The path depends on the bundle identifier and the cache home in force at the moment of the call.
// A BundleInfo with a usable identifier and a SettingsTree must therefore exist first, as the
// result is dereferenced unchecked.
std::string settingsFile()
{
    return *TRLSettingsOnboardingManager::settingsPath();
}

// The path must contain a slash: for "/t/a/settings.json" the directory "/t/a" is made first. Both
// file functions return an error or nothing, so false means success. A failed assertion here
// leaves this helper but not the test that called it.
void writeFile(const std::string &path, const std::string &text)
{
    ASSERT_FALSE(pf::files::createDirectory(path.substr(0, path.rfind('/'))));
    ASSERT_FALSE(pf::files::writeFileAtomically(path, text));
}

// ---------------------------------------------------------------------------

struct ReadCase
{
    const char *name;
    std::optional<std::string> file; // nullopt: no file
    // True when a JSON object was read. It is false both for a missing file and for one that was
    // refused; fileRemains and the log line tell these apart.
    bool parsed;
    std::optional<std::string> status;
    bool needsOnboarding;
    bool updateRequired;
    bool fileRemains;
};

// Whatever is not a JSON object counts as no settings and is deleted, so that it is not met again
// at the next start. An object with missing, null or wrongly typed members is kept, and those
// members read as absent: a status of 7 gives no status.
TEST(SettingsTest, ReadsTheStoredFileAndDropsOneThatIsNoObject)
{
    constexpr std::size_t Longest = FLTURLSession::kMaximumResponseLength;
    // Spaces after a JSON value are allowed, so padding changes the length and nothing else. The
    // two rows that use it sit on both sides of the limit: a file of exactly Longest bytes is
    // read, one byte more is refused and removed.
    const auto padded = [](std::string text, std::size_t length) {
        text.resize(length, ' ');
        return text;
    };
    const std::vector<ReadCase> cases = {
        {"no file", std::nullopt, false, std::nullopt, false, false, false},
        {"new app", R"({"app":{"status":"new"}})", true, "new", true, false, true},
        {"update required", R"({"app":{"status":"activated","update_required":true}})", true,
         "activated", false, true, true},
        {"update not required", R"({"app":{"status":"activated","update_required":false}})", true,
         "activated", false, false, true},
        {"app null", R"({"app":null})", true, std::nullopt, false, false, true},
        {"app absent", R"({"fabric":{}})", true, std::nullopt, false, false, true},
        {"status null", R"({"app":{"status":null,"update_required":true}})", true, std::nullopt,
         false, true, true},
        {"status of another type", R"({"app":{"status":7}})", true, std::nullopt, false, false,
         true},
        {"invalid JSON", "{\"app\":", false, std::nullopt, false, false, false},
        {"an array", "[1,2]", false, std::nullopt, false, false, false},
        {"a bare string", "\"new\"", false, std::nullopt, false, false, false},
        // Kept from before downloads were bounded: never read whole.
        {"as long as a download may be", padded(R"({"app":{"status":"new"}})", Longest), true,
         "new", true, false, true},
        {"longer", padded(R"({"app":{"status":"new"}})", Longest + 1), false, std::nullopt, false,
         false, false},
    };
    SettingsTree tree;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const std::string path = tree.root() + "/settings.json";
        // The rows share one tree, so a file that the row before left behind must go, above all
        // for a row that expects none.
        pf::files::removeItem(path);
        if (row.file)
            writeFile(path, *row.file);
        TrellisLines lines;
        // A new object for each row, since a TRLSettings keeps what it has read and would answer
        // with the row before.
        TRLSettings settings(path);
        EXPECT_EQ(settings.settingsDictionary() != nullptr, row.parsed);
        EXPECT_EQ(settings.appStatus(), row.status);
        EXPECT_EQ(settings.appNeedsOnboarding(), row.needsOnboarding);
        EXPECT_EQ(settings.appUpdateRequired(), row.updateRequired);
        // Asked after the accessors have run, because reading is what removes a refused file.
        EXPECT_EQ(pf::files::exists(path), row.fileRemains);
        // A missing file is the normal state at a first start and must stay silent. The error is
        // logged only when there was a file that could not be used.
        EXPECT_EQ(lines.contains("Could not load settings with error: "), row.file && !row.parsed);
    }
}

// A changed file is not noticed until the cache is cleared. The code that stores new settings must
// therefore clear it, or readers go on with the old ones.
TEST(SettingsTest, TheCacheHoldsUntilClearedAndSnapshotsStay)
{
    SettingsTree tree;
    const std::string path = tree.root() + "/settings.json";
    writeFile(path, R"({"app":{"status":"new"}})");
    TRLSettings settings(path);
    const auto first = settings.settingsDictionary();
    ASSERT_TRUE(first);
    writeFile(path, R"({"app":{"status":"activated"}})");
    // This compares the pointers: the same object must come back, not just an equal one read
    // again.
    EXPECT_EQ(settings.settingsDictionary(), first);
    EXPECT_TRUE(settings.appNeedsOnboarding());
    // Clearing drops the cached object but leaves the file alone, so the next question reads
    // "activated" from the disk.
    settings.clearSettingsDictionary();
    EXPECT_FALSE(settings.appNeedsOnboarding());
    // A reader's snapshot is not changed by the new file.
    EXPECT_EQ(first->get("app")["status"].toString(), "new");
}

// The instance identifier "i/d" and the endpoint are the same for all rows; the information
// dictionary and the icon hash vary.
struct URLCase
{
    const char *name;
    pf::Dictionary info;
    std::optional<std::string> iconHash;
    // nullopt means that no URL can be made, as without a bundle identifier, which is part of the
    // path.
    std::optional<std::string> expected;
};

TEST(SettingsTest, SettingsURLCarriesVersionsInstanceIconAndSource)
{
    // A slash in the identifier becomes an underscore before escaping, so it cannot add a path
    // segment: "io.corvane/Test&x" turns into "io.corvane_Test%26x". A value that is absent loses
    // its whole query item and is not sent empty. The source is 1, or 3 when the dictionary says
    // the program is signed for distribution. The path that the endpoint already has, "/base", is
    // kept in front.
    const std::vector<URLCase> cases = {
        {"with icon", appInfo(), "ab12",
         "https://s.example.invalid/base/spi/v2/platforms/mac/apps/io.corvane.Test/settings"
         "?build_version=63&display_version=2.1%20beta&instance=i%2Fd&icon_hash=ab12&source=1"},
        {"no icon: no icon_hash", appInfo(), std::nullopt,
         "https://s.example.invalid/base/spi/v2/platforms/mac/apps/io.corvane.Test/settings"
         "?build_version=63&display_version=2.1%20beta&instance=i%2Fd&source=1"},
        {"escaped identifier, no display version, signed",
         {{"CFBundleIdentifier", "io.corvane/Test&x"},
          {"CFBundleVersion", "7"},
          {"FaultlineSignedForDistribution", true}},
         std::nullopt,
         "https://s.example.invalid/base/spi/v2/platforms/mac/apps/io.corvane_Test%26x/settings"
         "?build_version=7&instance=i%2Fd&source=3"},
        {"no identifier", {{"CFBundleVersion", "7"}}, std::nullopt, std::nullopt},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        BundleInfo info(row.info);
        // The file does not exist and need not: the URL is made from the information dictionary
        // and the arguments alone.
        TRLSettings settings("/nonexistent/settings.json");
        const auto url = settings.settingsURLForEndpoint("https://s.example.invalid/base", "i/d",
                                                         row.iconHash);
        // Both sides must agree on whether there is a URL before either one is dereferenced below.
        ASSERT_EQ(url.has_value(), row.expected.has_value());
        if (url) {
            EXPECT_EQ(url->absoluteString(), *row.expected);
        }
    }
}

// ---------------------------------------------------------------------------

class DownloadRecorder : public TRLDownloadAndSaveSettingsOperationDelegate
{
public:
    // The call may arrive on another thread than the test's, so the count and the error are
    // written under the lock. Counting, instead of setting a flag, lets a test notice a second
    // call.
    void operationDidDownloadAndSaveSettings(TRLDownloadAndSaveSettingsOperation &,
                                             const pf::OptError &error) override
    {
        std::lock_guard lock(m_mutex);
        ++m_calls;
        m_error = error;
        m_changed.notify_all();
    }
    // The predicate looks at the count, so a call that came before the wait is not missed. The
    // result is false when ten seconds pass without one.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_calls > 0; });
    }
    int calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    pf::OptError error()
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    // Holds the error of the latest call and is empty after a success, so it says something only
    // once wait() has returned true.
    pf::OptError m_error;
};

// The directory is asked for at the time of the call, so the BundleInfo and the SettingsTree of
// the test must already be in place. The URL must parse, as it is dereferenced unchecked.
std::shared_ptr<TRLDownloadAndSaveSettingsOperation>
downloadOperation(const std::shared_ptr<DownloadRecorder> &delegate, const std::string &url,
                  const std::shared_ptr<TRLNetworkClient> &client,
                  std::optional<std::string> token = std::nullopt)
{
    const std::string directory = *TRLSettingsOnboardingManager::settingsDirectoryPath();
    return TRLDownloadAndSaveSettingsOperation::create(
        "API-KEY", delegate, *pf::URL::fromString(url), directory, directory + "/settings.json",
        kInstallID, std::move(token), client);
}

// Stands in for the system's rename and keeps its contract, a result of -1 with the reason in
// errno, so that the caller can build its error from it.
int failRename(const char *, const char *)
{
    errno = EACCES;
    return -1;
}

struct StoreCase
{
    const char *name;
    std::string body;
    int status;
    bool renameFails;
    bool stored; // the body became the settings file
    // Other files in the directory go only when new settings were stored. After a failure they
    // must stay, like the old settings.
    bool othersRemoved;
};

// The old settings may be given up only once a complete replacement is in place. Each row but the
// first breaks another step, the answer's status, its parsing or the final move, and must leave
// the old file byte for byte.
TEST(DownloadAndSaveSettingsTest, OnlyAJSONObjectReplacesTheSettings)
{
    // The extra member "old" makes this text differ from every body in the table, so the file's
    // content shows which of the two is there.
    const std::string old = R"({"app":{"status":"activated"},"old":true})";
    const std::vector<StoreCase> cases = {
        {"object", R"({"app":{"status":"new"}})", 200, false, true, true},
        {"invalid JSON", "{\"app\":{", 200, false, false, false},
        {"array", "[]", 200, false, false, false},
        {"empty body", "", 200, false, false, false},
        {"move fails", R"({"app":{}})", 200, true, false, false},
        {"client error", R"({"error":"no such app"})", 404, false, false, false},
    };
    BundleInfo info(appInfo());
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        SettingsTree tree;
        const std::string directory = *TRLSettingsOnboardingManager::settingsDirectoryPath();
        // Written through the same directory that the operation uses. The second file shows
        // whether a store clears out its neighbours.
        writeFile(settingsFile(), old);
        writeFile(directory + "/other.bin", "x");
        TestHTTPServer server;
        TestHTTPRoute route = TestHTTPRoute::text(row.body, "application/json");
        route.status = row.status;
        server.route("/settings", route);
        auto client = instantClient();
        auto delegate = std::make_shared<DownloadRecorder>();
        TrellisLines lines;
        // Replaced only after the two files above are written, so the failure can touch nothing
        // but the operation's own work.
        const auto previousRename
            = pf::files::setRenameFunctionForTesting(row.renameFails ? failRename : nullptr);
        auto operation = downloadOperation(delegate, server.url("/settings"), client);
        operation->start();
        ASSERT_TRUE(delegate->wait());
        pf::files::setRenameFunctionForTesting(previousRename);
        // The delegate may be called before the operation counts as finished, so its own error is
        // read only after this second wait.
        ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }));

        EXPECT_EQ(delegate->calls(), 1);
        EXPECT_EQ(!delegate->error(), row.stored);
        EXPECT_EQ(operation->error().has_value(), !row.stored);
        EXPECT_EQ(fileText(settingsFile()), row.stored ? row.body : old);
        EXPECT_EQ(pf::files::exists(directory + "/other.bin"), !row.othersRemoved);
        // Nothing half-made is left beside the file.
        EXPECT_EQ(pf::files::contentsOfDirectory(directory)->size(), row.othersRemoved ? 1u : 2u);
        // This line belongs to an answer that arrived but could not be stored. With status 404 the
        // request itself has failed, so it must not appear.
        EXPECT_EQ(lines.contains("Unable to complete settings download "),
                  !row.stored && row.status == 200);
    }
}

// The first half starts without a settings directory, which the operation has to create. The
// second half sends a download to the built-in endpoint with the same client.
TEST(DownloadAndSaveSettingsTest, StoresIntoAFreshTreeAndFailsOnUnresolvableNames)
{
    BundleInfo info(appInfo());
    SettingsTree tree;
    TestHTTPServer server;
    server.route("/settings", TestHTTPRoute::text(R"({"app":null})", "application/json"));
    auto client = instantClient();
    auto delegate = std::make_shared<DownloadRecorder>();
    auto operation = downloadOperation(delegate, server.url("/settings"), client);
    operation->start();
    ASSERT_TRUE(delegate->wait());
    EXPECT_FALSE(delegate->error());
    EXPECT_EQ(fileText(settingsFile()), R"({"app":null})");

    // The built-in endpoints: each try fails at once, no resolver asked,
    // and the one retry ends the download.
    auto refused = std::make_shared<DownloadRecorder>();
    const auto defaults = TRLSettingsOnboardingManager::defaultConfiguration();
    auto unresolvable = downloadOperation(
        refused, defaults.get("SettingsEndpoint").toString() + "/settings", client);
    const auto started = std::chrono::steady_clock::now();
    unresolvable->start();
    ASSERT_TRUE(refused->wait());
    // The client does not wait between tries, so the limit would be broken only by a lookup or a
    // connection that hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->domain(), kTRLNetworkErrorDomain);
    // The delegate is told that the tries are used up, not what made a single try fail.
    EXPECT_EQ(refused->error()->code(), TRLNetworkErrorRetryLimitReached);
    // Still the one request of the first half: the failed download must not have reached this
    // peer.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(DownloadAndSaveSettingsTest, ARefusedRenameLeavesNothingHalfMade)
{
    BundleInfo info(appInfo());
    SettingsTree tree;
    const std::string directory = *TRLSettingsOnboardingManager::settingsDirectoryPath();
    // A directory in the settings file's place: the last rename fails.
    writeFile(settingsFile() + "/kept", "x");
    TestHTTPServer server;
    server.route("/settings", TestHTTPRoute::text(R"({"app":null})", "application/json"));
    auto client = instantClient();
    auto delegate = std::make_shared<DownloadRecorder>();
    auto operation = downloadOperation(delegate, server.url("/settings"), client);
    operation->start();
    ASSERT_TRUE(delegate->wait());
    ASSERT_TRUE(delegate->error());
    // The system's own error must come through to the delegate, not a network error: the download
    // as such succeeded.
    EXPECT_EQ(delegate->error()->domain(), pf::kPOSIXErrorDomain);
    // One entry means that the temporary file of the refused move has been removed.
    EXPECT_EQ(pf::files::contentsOfDirectory(directory),
              std::vector<std::string> {"settings.json"});
    EXPECT_EQ(fileText(settingsFile() + "/kept"), "x");
}

// The header lines that settings and onboarding requests have in common, right after Host. Their
// order and spelling count, since the tests compare whole raw requests. The SDK version "1.6.13"
// appears here in two places and again in other expected values, so a new version must change them
// all.
std::string defaultHeadLines(const std::string &apiKey)
{
    // The locale belongs to the machine that runs the test, so it is asked for and not written
    // down. The same value goes into both language lines.
    const std::string locale = pf::HostInfo::localeIdentifier();
    return "User-Agent: io.trellis.sdk.mac/1.6.13 (63)\r\n"
           "Accept-Charset: utf-8\r\n"
           "Accept-Language: "
        + locale + "\r\nContent-Language: " + locale
        + "\r\n"
          "X-Faultline-Developer-Token: 3c9a1e57b02d84f6a9c0e3d17b5f28a4c6e91d03\r\n"
          "X-Faultline-API-Client-Id: io.trellis.sdk.mac\r\n"
          "X-Faultline-API-Client-Display-Version: 1.6.13\r\n"
          "X-Faultline-API-Client-Build-Version: 63\r\n"
          "X-Faultline-API-Key: "
        + apiKey + "\r\n";
}

// Model and build may be unknown on a host. Then the whole line is missing and no empty header is
// sent, while the display version is always there.
std::string hostHeaders()
{
    std::string lines;
    if (const auto model = TRLHostModelName())
        lines += "X-Faultline-Device-Model: " + *model + "\r\n";
    if (const auto build = TRLOSBuildVersion())
        lines += "X-Faultline-OS-Build-Version: " + *build + "\r\n";
    return lines + "X-Faultline-OS-Display-Version: " + TRLOSDisplayVersion() + "\r\n";
}

struct TokenCase
{
    const char *name;
    pf::Dictionary extra;
    std::optional<std::string> token;
    // The complete header line with its line end, or empty when no token may be sent, so that it
    // can be joined into the expected request as it is.
    std::string tokenLine;
};

// Compares the raw bytes, so an added, lost or reordered header makes it fail. A deliberate change
// to the request has to be repeated in the expected text.
TEST(DownloadAndSaveSettingsTest, SettingsRequestGoesOutExactly)
{
    // An empty token counts as none. With ReportIdentifiers set to false a token that is given
    // must still be held back, and that is the one row that expects the line about suppression.
    const std::vector<TokenCase> cases = {
        {"no token", {}, std::nullopt, ""},
        {"empty token", {}, "", ""},
        {"token", {}, "AD-1", "X-Faultline-Advertising-Token: AD-1\r\n"},
        {"identifiers not to be sent",
         {{"Trellis", pf::Dictionary {{"ReportIdentifiers", false}}}},
         "AD-1",
         ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        BundleInfo info(appInfo(row.extra));
        SettingsTree tree;
        TestHTTPServer server;
        server.route("/settings", TestHTTPRoute::text("{}", "application/json"));
        auto client = instantClient();
        auto delegate = std::make_shared<DownloadRecorder>();
        TrellisLines lines;
        // The query has to pass through unchanged into the request line, where "?a=1" is expected
        // again.
        auto operation
            = downloadOperation(delegate, server.url("/settings?a=1"), client, row.token);
        operation->start();
        ASSERT_TRUE(delegate->wait());
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The last "\r\n" is the empty line that ends the headers. A GET has no body, so nothing
        // may follow it.
        const std::string expected = "GET /settings?a=1 HTTP/1.1\r\nHost: 127.0.0.1:"
            + std::to_string(server.port()) + "\r\n" + defaultHeadLines("API-KEY")
            + "Accept: application/json\r\n" + "X-Faultline-Installation-ID: " + kInstallID + "\r\n"
            + hostHeaders() + "X-Faultline-API-Client-Version: 1.6.13\r\n" + row.tokenLine + "\r\n";
        EXPECT_EQ(requests[0].raw, expected);
        EXPECT_EQ(lines.contains("Suppressing device identifier reporting"), !row.extra.empty());
    }
}

// ---------------------------------------------------------------------------

class OnboardingRecorder : public TRLOnboardingOperationDelegate
{
public:
    // Both callbacks go into one list under different names, so a test sees in one comparison
    // which of them came and how often.
    void onboardingOperationDidCompleteAppCreation(TRLOnboardingOperation &,
                                                   const pf::OptError &error) override
    {
        record("create", error);
    }
    void onboardingOperationDidCompleteAppUpdate(TRLOnboardingOperation &,
                                                 const pf::OptError &error) override
    {
        record("update", error);
    }
    // Returns at the first call of either kind, or false after ten seconds.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return !m_calls.empty(); });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    pf::OptError error()
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }

private:
    // Name and error are stored under one lock and only then announced, so a woken reader finds
    // both.
    void record(const char *call, const pf::OptError &error)
    {
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(call);
        m_error = error;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    pf::OptError m_error;
};

// A part begins with its boundary and ends with a line break, so parts can be joined without
// separators. For the name "app[name]" and the value "Corvane" the value stands alone between an
// empty line and that break.
std::string textPart(const std::string &boundary, const std::string &name, const std::string &value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name
        + "\"\r\nContent-Type: text/plain\r\n\r\n" + value + "\r\n";
}

// The form as the service must receive it.
using Slices = std::vector<std::pair<std::string, std::string>>;

// Builds the form independently of the encoder, with the boundary that the request itself
// announced. The order of the parts is part of the expectation: fields, then slices, then the
// icon, then the closing boundary.
std::string expectedForm(const std::string &boundary, const TRLApplicationIdentiferModel &model,
                         bool withIcon, const Slices &slices)
{
    std::string body = "MIME-Version: 1.0\r\n";
    // Instance and SDK versions depend on how this test program was built, so they come from the
    // model. The two libraries stand in the order of their names, although kits() lists them the
    // other way round.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"app[identifier]", kBundleIdentifier},
        {"app[instance_identifier]", model.instanceIdentifier()},
        {"app[name]", "Corvane"},
        {"app[build_version]", "63"},
        {"app[display_version]", "2.1 beta"},
        {"app[source]", "1"},
        {"app[minimum_sdk_version]", model.minimumSDKString()},
        {"app[built_sdk_version]", model.builtSDKString()},
        {"app[build][libraries][com.trellis.faultline.mac]", "3.10.1"},
        {"app[build][libraries][com.trellis.tally.mac]", "1.6.13"},
    };
    for (const auto &[name, value] : fields)
        body += textPart(boundary, name, value);
    // Arch and uuid of one slice must stay next to each other. The names end in "[]" and carry no
    // index, so their order is all that ties a pair together.
    for (const auto &[arch, uuid] : slices)
        body += textPart(boundary, "app[slices][][arch]", arch)
            + textPart(boundary, "app[slices][][uuid]", uuid);
    if (withIcon) {
        // The hash is taken over the same bytes that follow in the data part. Width and height are
        // the cut values of 512.7 and 512.2. Without an icon all five parts are missing.
        body += textPart(boundary, "app[icon][hash]", TRLSHA1HexStringFromData(iconBytes()))
            + textPart(boundary, "app[icon][prerendered]", "true")
            + textPart(boundary, "app[icon][width]", "512")
            + textPart(boundary, "app[icon][height]", "512") + "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"app[icon][data]\"; "
              "filename=\"icon.png\"\r\nContent-Type: image/png\r\n"
              "Content-Transfer-Encoding: binary\r\n\r\n"
            + pf::stringFromData(iconBytes()) + "\r\n";
    }
    // The two dashes after the last boundary close the form. They and the line break after them
    // count towards Content-Length.
    return body + "--" + boundary + "--\r\n";
}

const TRLOnboardingOperation::KitVersions &kits()
{
    static const TRLOnboardingOperation::KitVersions versions
        = {{"com.trellis.tally.mac", "1.6.13"}, {"com.trellis.faultline.mac", "3.10.1"}};
    return versions;
}

// The flag create decides two things at once: the method and path of the request, and which
// delegate callback must come.
struct FormCase
{
    const char *name;
    bool create;
    bool withIcon;
    std::optional<Bytes> executable; // nullopt: this program, one slice
    Slices slices; // the expected slices of the executable given
    std::string requestLine;
};

// A create is a POST to the collection, an update a PUT to the path of the one application. The
// form is the same for both, which the first two rows show.
TEST(OnboardingOperationTest, CreateAndUpdateSendTheFormByteForByte)
{
    // In the last row the file holds the x86_64 slice first, but the form must list i386 first, by
    // name. The identifier built from 0x10 is sixteen bytes counting upwards, 0x10 to 0x1f, and is
    // sent as 32 hex digits without dashes.
    const std::vector<FormCase> cases = {
        {"create", true, true, std::nullopt, {}, "POST /spi/v1/platforms/mac/apps HTTP/1.1"},
        {"update",
         false,
         true,
         std::nullopt,
         {},
         "PUT /spi/v1/platforms/mac/apps/io.corvane.Test HTTP/1.1"},
        {"create without icon",
         true,
         false,
         std::nullopt,
         {},
         "POST /spi/v1/platforms/mac/apps HTTP/1.1"},
        {"universal executable: a pair per slice",
         true,
         false,
         fat({{0x01000007, 3, MachO {}.uuid(0x20).build()},
              {7, 3, machO(7, 3, false).uuid(0x10).build()}}),
         {{"i386", "101112131415161718191a1b1c1d1e1f"},
          {"x86_64", "202122232425262728292a2b2c2d2e2f"}},
         "POST /spi/v1/platforms/mac/apps HTTP/1.1"},
    };
    BundleInfo info(appInfo());
    TemporaryDirectory directory;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        TestHTTPServer server;
        // Answers whatever is asked, so a wrong path shows up as a difference in the raw request
        // and not as a failed operation.
        server.setHandler([](const TestHTTPRequest &) -> std::optional<TestHTTPRoute> {
            return TestHTTPRoute::text("{}", "application/json");
        });
        auto client = instantClient();
        auto model = row.executable
            ? testModel(row.withIcon, directory.write("universal", *row.executable))
            : testModel(row.withIcon);
        ASSERT_TRUE(model);
        Slices slices = row.slices;
        // The identifier of this program changes with its build, so the expected slices are taken
        // from the model and only their number is fixed. The universal file has known identifiers
        // and checks the reading itself.
        if (!row.executable) {
            ASSERT_EQ(model->architectureUUIDMap().size(), 1u);
            slices.assign(model->architectureUUIDMap().begin(), model->architectureUUIDMap().end());
        }
        auto delegate = std::make_shared<OnboardingRecorder>();
        auto operation = TRLOnboardingOperation::create(delegate, row.create, "API-KEY", kits(),
                                                        model, server.baseURL(), client);
        operation->start();
        ASSERT_TRUE(delegate->wait());
        EXPECT_EQ(delegate->calls(), std::vector<std::string> {row.create ? "create" : "update"});
        EXPECT_FALSE(delegate->error());

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The sender chooses the boundary, so the test reads it from the header and builds its own
        // form around it.
        const std::string type = requests[0].header("Content-Type").value_or("");
        const std::string prefix = "multipart/form-data; boundary=";
        ASSERT_TRUE(type.starts_with(prefix)) << type;
        const std::string form
            = expectedForm(type.substr(prefix.size()), *model, row.withIcon, slices);
        // Comparing the whole request checks Content-Length too: it is worked out from the
        // expected form, not from the one received.
        const std::string expected = row.requestLine
            + "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            + defaultHeadLines("API-KEY") + "Content-Type: " + type
            + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
        EXPECT_EQ(requests[0].raw, expected);
    }
}

// The code is compared only when it is not 0. A zero says that the delegate must get no error at
// all.
struct TriesCase
{
    const char *name;
    bool create;
    int status;
    std::size_t tries;
    long code; // 0: success
};

// Creating matters more than updating in the number of tries: eleven are the first and ten
// retries, two are the first and one retry. A refusal such as 422 would not change on another try,
// so it ends the operation at once with a client error.
TEST(OnboardingOperationTest, CreateIsTriedElevenTimesAndUpdateTwice)
{
    const std::vector<TriesCase> cases = {
        {"create, service down", true, 503, 11, TRLNetworkErrorRetryLimitReached},
        {"update, service down", false, 503, 2, TRLNetworkErrorRetryLimitReached},
        {"create refused", true, 422, 1, TRLNetworkErrorClientError},
        {"update accepted", false, 200, 1, 0},
    };
    BundleInfo info(appInfo());
    auto model = testModel(false);
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        TestHTTPServer server;
        server.setHandler([&row](const TestHTTPRequest &) -> std::optional<TestHTTPRoute> {
            TestHTTPRoute route = TestHTTPRoute::text("{}", "application/json");
            route.status = row.status;
            return route;
        });
        auto client = instantClient();
        auto delegate = std::make_shared<OnboardingRecorder>();
        auto operation = TRLOnboardingOperation::create(delegate, row.create, "K", {}, model,
                                                        server.baseURL(), client);
        operation->start();
        ASSERT_TRUE(delegate->wait());
        // The delegate hears only of the final outcome, so the count can no longer grow when it is
        // read here.
        EXPECT_EQ(server.requests().size(), row.tries);
        EXPECT_EQ(delegate->calls().size(), 1u);
        if (row.code == 0) {
            EXPECT_FALSE(delegate->error());
            continue;
        }
        ASSERT_TRUE(delegate->error());
        EXPECT_EQ(delegate->error()->domain(), kTRLNetworkErrorDomain);
        EXPECT_EQ(delegate->error()->code(), row.code);
    }
}

// Encodes into a stream too small for the form.
class CrampedOnboarding : public TRLOnboardingOperation
{
public:
    using TRLOnboardingOperation::TRLOnboardingOperation;

protected:
    // The first line, "MIME-Version: 1.0" with its line end, takes 19 of the 64 bytes. The 45 left
    // cannot hold the headers of the first part, so the encoder fails early, whatever the boundary
    // is.
    std::shared_ptr<pf::OutputStream> makeFormStream() const override
    {
        return pf::OutputStream::toBuffer(64);
    }
};

// When the form cannot be built there is nothing to send. The operation must then still finish and
// tell its delegate, or the manager would wait for ever.
TEST(OnboardingOperationTest, AnEncoderFailureReachesTheDelegateAndSendsNothing)
{
    BundleInfo info(appInfo());
    TestHTTPServer server;
    auto client = instantClient();
    auto delegate = std::make_shared<OnboardingRecorder>();
    TrellisLines lines;
    // Built directly and not through create(), which would make the base class and with it a
    // stream of normal size.
    auto operation = std::make_shared<CrampedOnboarding>(delegate, true, "K", kits(), testModel(),
                                                         server.baseURL(), client);
    pf::OptError finished;
    // Must be set before the start, since the operation may fail while it starts. The callback
    // writes to a local of this test, so the operation must be finished before the test returns.
    operation->setAsyncCompletion([&](const pf::OptError &error) { finished = error; });
    operation->start();
    ASSERT_TRUE(delegate->wait());
    EXPECT_EQ(delegate->calls(), std::vector<std::string> {"create"});
    ASSERT_TRUE(delegate->error());
    EXPECT_EQ(delegate->error()->domain(), kTRLSDKOnboardingErrorDomain);
    EXPECT_EQ(delegate->error()->code(), 0);
    EXPECT_EQ(delegate->error()->localizedDescription(), "Multipart mime encoder was nil");
    // Read without a further wait: on this path the operation has to be finished by the time the
    // delegate's call is seen.
    EXPECT_TRUE(operation->isFinished());
    EXPECT_EQ(finished, delegate->error());
    EXPECT_TRUE(lines.contains("configure failed during onboarding"));
    EXPECT_TRUE(server.requests().empty());
}

// ---------------------------------------------------------------------------

// The settings and onboarding services of one scripted run.
struct Script
{
    std::vector<std::string> settings; // successive settings bodies, the last repeats
    // The rows below fill these fields by position, in the order settings, create, update:
    // {{kOutdated}, 200, 201, 400} lets only the update fail. New fields belong at the end.
    int settingsStatus = 200;
    int createStatus = 201;
    int updateStatus = 200;
};

class ScriptedPeer
{
public:
    explicit ScriptedPeer(Script script) : m_script(std::move(script))
    {
        m_server.setHandler([this](const TestHTTPRequest &request) -> std::optional<TestHTTPRoute> {
            return answer(request);
        });
    }
    TestHTTPServer &server() { return m_server; }

    // "GET settings", "POST create", "PUT update" in arrival order.
    std::vector<std::string> exchanges() const
    {
        std::vector<std::string> names;
        // The settings path is compared without its query. A request that fits none of the known
        // paths is listed with its full target, so that a failed comparison shows what was sent.
        const std::string settingsPath
            = std::string("/spi/v2/platforms/mac/apps/") + kBundleIdentifier + "/settings";
        for (const auto &request : m_server.requests()) {
            if (request.path() == settingsPath)
                names.push_back(request.method + " settings");
            else if (request.path() == "/spi/v1/platforms/mac/apps")
                names.push_back(request.method + " create");
            else if (request.path()
                     == std::string("/spi/v1/platforms/mac/apps/") + kBundleIdentifier)
                names.push_back(request.method + " update");
            else
                names.push_back(request.method + " " + request.target);
        }
        return names;
    }

private:
    TestHTTPRoute answer(const TestHTTPRequest &request)
    {
        TestHTTPRoute route = TestHTTPRoute::text("{}", "application/json");
        if (request.method == "GET") {
            std::lock_guard lock(m_mutex);
            // The counter goes on while the index stops at the last body: with two bodies the
            // downloads get 0, 1, 1 and so on. The list must hold at least one body, because
            // size() - 1 would wrap around for an empty one.
            const std::size_t index = std::min(m_downloads++, m_script.settings.size() - 1);
            route.body = pf::dataFromString(m_script.settings[index]);
            route.status = m_script.settingsStatus;
        } else {
            // Anything but a GET or a POST gets the update status, and both kinds of write are
            // answered with an empty object.
            route.status = request.method == "POST" ? m_script.createStatus : m_script.updateStatus;
        }
        return route;
    }

    // The server is declared last and so destroyed first, before the script and the mutex that its
    // handler uses.
    Script m_script;
    std::mutex m_mutex;
    std::size_t m_downloads = 0;
    TestHTTPServer m_server;
};

const std::string kNew = R"({"app":{"status":"new"}})";
const std::string kActivated = R"({"app":{"status":"activated","update_required":false}})";
const std::string kOutdated = R"({"app":{"status":"activated","update_required":true}})";
// The member "stored" marks the file that was there before the run, so it cannot be taken for a
// downloaded one.
const std::string kOld = R"({"app":{"status":"activated"},"stored":"before"})";

// The log line tells apart rows whose requests and files look alike, such as a failed update and a
// completed one.
struct CycleCase
{
    const char *name;
    Script script;
    std::optional<std::string> before; // the settings file at start
    std::vector<std::string> exchanges;
    int notifications;
    std::string after; // the settings file at the end
    std::string logLine; // one of the lines logged
};

// For 11 times the list has twelve names: the one download and then the tries.
std::vector<std::string> repeated(const std::string &first, const std::string &each, int times)
{
    std::vector<std::string> names {first};
    names.insert(names.end(), times, each);
    return names;
}

// Status "new" leads to a create, a second download and then the notification. An update goes the
// other way: notification first, then the PUT and no further download. A failed download or
// creation ends the cycle without notification, while a failed update comes too late to take it
// back.
TEST(SettingsOnboardingManagerTest, OneCycleFromDownloadToClose)
{
    // The second row gets "new" again after creating and must not create once more in the same
    // run, or the cycle would never end.
    const std::vector<CycleCase> cases = {
        {"new app: create, download again, one notification",
         {{kNew, kActivated}},
         std::nullopt,
         {"GET settings", "POST create", "GET settings"},
         1,
         kActivated,
         "App already onboarded in this run of the app"},
        {"still new after creating: no second create",
         {{kNew}},
         std::nullopt,
         {"GET settings", "POST create", "GET settings"},
         1,
         kNew,
         "completed configure"},
        {"update required: notification, then one update, no download",
         {{kOutdated}},
         kOld,
         {"GET settings", "PUT update"},
         1,
         kOutdated,
         "completed application update"},
        {"update fails: the notification stays",
         {{kOutdated}, 200, 201, 400},
         std::nullopt,
         {"GET settings", "PUT update"},
         1,
         kOutdated,
         "unable to complete application update: "},
        {"update down: tried twice",
         {{kOutdated}, 200, 201, 503},
         std::nullopt,
         {"GET settings", "PUT update", "PUT update"},
         1,
         kOutdated,
         "unable to complete application update: "},
        {"creation fails: no notification",
         {{kNew}, 200, 422},
         kOld,
         {"GET settings", "POST create"},
         0,
         kNew,
         "unable to complete application configure: "},
        {"creation down: eleven tries, no notification",
         {{kNew}, 200, 503},
         std::nullopt,
         repeated("GET settings", "POST create", 11),
         0,
         kNew,
         "unable to complete application configure: "},
        {"app null",
         {{R"({"app":null})"}},
         std::nullopt,
         {"GET settings"},
         1,
         R"({"app":null})",
         "Settings are available for consumption"},
        {"app absent",
         {{R"({"x":1})"}},
         kOld,
         {"GET settings"},
         1,
         R"({"x":1})",
         "settings downloaded successfully"},
        {"invalid JSON keeps the old settings",
         {{"{\"app\":"}},
         kOld,
         {"GET settings"},
         0,
         kOld,
         "failed to download settings "},
        {"client error keeps the old settings",
         {{"{}"}, 404},
         kOld,
         {"GET settings"},
         0,
         kOld,
         "failed to download settings "},
        {"server error: tried twice, nothing stored",
         {{"{}"}, 500},
         std::nullopt,
         {"GET settings", "GET settings"},
         0,
         "<none>",
         "failed to download settings "},
    };
    BundleInfo info(appInfo());
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        SettingsTree tree;
        if (row.before)
            writeFile(settingsFile(), *row.before);
        ScriptedPeer peer(row.script);
        // Both services are the one peer, which keeps the requests in a single order of arrival.
        // The variables must be set before the manager is made and started.
        ScopedEnvironment settingsEndpoint("SettingsEndpoint", peer.server().baseURL().c_str());
        ScopedEnvironment configureEndpoint("ConfigureEndpoint", peer.server().baseURL().c_str());
        SettingsNotifications notifications;
        TrellisLines lines;
        auto manager = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
            testModel(), instantClient());
        manager->beginSettingsAndOnboardingOperations("API-KEY", kits());
        // The session is invalidated when the cycle is over, after retries too, so from here on no
        // request can be added to the list.
        ASSERT_TRUE(
            waitUntil([&] { return manager->networkClient()->session()->isInvalidated(); }));

        // The closing line may be written just after the session is
        // invalidated, on the client's own thread.
        EXPECT_TRUE(waitUntil([&] { return lines.contains(row.logLine); }, 5.0)) << row.logLine;
        EXPECT_EQ(peer.exchanges(), row.exchanges);
        EXPECT_EQ(notifications.count(), row.notifications);
        EXPECT_EQ(fileText(settingsFile()), row.after);
        // The model must agree with the disk: settings exactly when a file is there, also when
        // that is the old file after a failed download.
        const auto settings = manager->settingsModel()->settingsDictionary();
        EXPECT_EQ(settings != nullptr, row.after != "<none>");
    }
}

// Observers may rely on settings that are already stored and readable, and must not have to wait
// for the update, which can fail or be retried.
TEST(SettingsOnboardingManagerTest, TheNotificationComesBeforeTheUpdateStarts)
{
    BundleInfo info(appInfo());
    SettingsTree tree;
    ScriptedPeer peer({{kOutdated}});
    ScopedEnvironment settingsEndpoint("SettingsEndpoint", peer.server().baseURL().c_str());
    ScopedEnvironment configureEndpoint("ConfigureEndpoint", peer.server().baseURL().c_str());
    std::mutex mutex;
    // A start value that the run cannot reach, so the check fails if the observer is never called.
    std::size_t requestsAtNotification = 99;
    std::string settingsAtNotification;
    auto manager = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
        testModel(), instantClient());
    // The callback uses the manager, the peer and the locals above. The token is declared after
    // them and so is destroyed before them.
    pf::NotificationToken token = pf::NotificationCenter::defaultCenter().addObserver(
        TRLSettingsAvailableNotification, nullptr, nullptr, [&](const pf::Notification &) {
            std::lock_guard lock(mutex);
            // Counted inside the callback, because after the run both requests are there. One
            // request means the download has been made and the PUT has not.
            requestsAtNotification = peer.server().requests().size();
            settingsAtNotification
                = manager->settingsModel()->settingsDictionary()->get("app")["status"].toString();
        });
    manager->beginSettingsAndOnboardingOperations("API-KEY", kits());
    ASSERT_TRUE(waitUntil([&] { return manager->networkClient()->session()->isInvalidated(); }));
    // The observer may have run on another thread, so its results are read under the same lock.
    std::lock_guard lock(mutex);
    EXPECT_EQ(requestsAtNotification, 1u);
    EXPECT_EQ(settingsAtNotification, "activated");
    EXPECT_EQ(peer.exchanges(), (std::vector<std::string> {"GET settings", "PUT update"}));
}

// Checks that the manager hands each value on to the right place: build, instance and icon into
// the query, key, installation and token into headers. The activated body needs no onboarding, so
// one request is expected and the configure endpoint is not set.
TEST(SettingsOnboardingManagerTest, TheSettingsRequestNamesTheBuildItsIconAndTheToken)
{
    BundleInfo info(appInfo());
    SettingsTree tree;
    ScriptedPeer peer({{kActivated}});
    ScopedEnvironment settingsEndpoint("SettingsEndpoint", peer.server().baseURL().c_str());
    auto model = testModel();
    auto manager
        = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(model, instantClient());
    // Has to be set before the operations begin, since the token goes out with the very first
    // request.
    manager->setAdvertisingTokenSource([] { return std::optional<std::string>("AD-7"); });
    manager->beginSettingsAndOnboardingOperations("KEY-1", kits());
    ASSERT_TRUE(waitUntil([&] { return manager->networkClient()->session()->isInvalidated(); }));
    const auto requests = peer.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    // Compares the full target with its query. The instance comes from the model and the hash from
    // the icon's bytes, so neither is tied to one build.
    EXPECT_EQ(requests[0].target,
              "/spi/v2/platforms/mac/apps/io.corvane.Test/settings?build_version=63"
              "&display_version=2.1%20beta&instance="
                  + model->instanceIdentifier()
                  + "&icon_hash=" + TRLSHA1HexStringFromData(iconBytes()) + "&source=1");
    EXPECT_EQ(requests[0].header("X-Faultline-API-Key"), "KEY-1");
    EXPECT_EQ(requests[0].header("X-Faultline-Installation-ID"), kInstallID);
    EXPECT_EQ(requests[0].header("X-Faultline-Advertising-Token"), "AD-7");
}

struct EndpointCase
{
    const char *name;
    // Unset and empty are different here: an empty string counts as set and hides the dictionary
    // and the default.
    const char *environment; // nullptr: unset
    std::optional<std::string> infoPlist;
    std::string expected;
};

// The first source that has the key wins, in the order environment, "Faultline" dictionary,
// built-in value. Both keys go through the same rows, so neither can follow an order of its own.
TEST(SettingsOnboardingManagerTest, EndpointsFromEnvironmentThenInfoThenDefaults)
{
    const std::vector<EndpointCase> cases = {
        {"environment wins", "http://127.0.0.1:1/env", "http://127.0.0.1:1/plist",
         "http://127.0.0.1:1/env"},
        {"information dictionary", nullptr, "http://127.0.0.1:1/plist", "http://127.0.0.1:1/plist"},
        {"built-in default", nullptr, std::nullopt, "https://settings.trellis.invalid"},
        {"an empty variable still wins", "", "http://127.0.0.1:1/plist", ""},
    };
    for (const char *key : {"SettingsEndpoint", "ConfigureEndpoint"}) {
        for (const auto &row : cases) {
            SCOPED_TRACE(std::string(key) + ": " + row.name);
            pf::Dictionary faultline;
            if (row.infoPlist)
                faultline.set(key, *row.infoPlist);
            // The "Faultline" dictionary is always present and may be empty, so the default must
            // also apply when only the key is missing from it.
            BundleInfo info(appInfo({{"Faultline", faultline}}));
            ScopedEnvironment environment(key, row.environment);
            auto manager = TRLSettingsOnboardingManager::initWithApplicationIdentifierModel(
                testModel(), instantClient());
            // The table is written for the settings key. Only the built-in value differs between
            // the two, so it is exchanged here for the configure key.
            std::string expected = row.expected;
            if (std::string(key) == "ConfigureEndpoint"
                && expected.ends_with("settings.trellis.invalid"))
                expected = "https://configure.trellis.invalid";
            EXPECT_EQ(manager->valueForConfigurationKey(key), expected);
            const auto defaults = TRLSettingsOnboardingManager::defaultConfiguration();
            // The top-level domain "invalid" is reserved and never resolves, so a program without
            // its own endpoints reaches no service.
            EXPECT_TRUE(defaults.get(key).toString().ends_with(".invalid"));
        }
    }
}

// The expected path is relative to the cache home, whose place changes with the temporary tree.
// nullopt means that there is no settings directory at all.
struct DirectoryCase
{
    const char *name;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> expected; // under the cache home
};

// The identifier becomes one path component. An empty one, ".." or one with slashes could lead out
// of the SDK's own directory, so these give no path instead of a corrected one.
TEST(SettingsOnboardingManagerTest, SettingsLiveUnderTheCacheHomeByBundleIdentifier)
{
    const std::vector<DirectoryCase> cases = {
        {"identifier", "io.corvane.Test", "/io.trellis.sdk.mac.data/io.corvane.Test"},
        {"no identifier", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"parent directory", "..", std::nullopt},
        {"a path", "a/../../b", std::nullopt},
    };
    SettingsTree tree;
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        pf::Dictionary dictionary;
        if (row.bundleIdentifier)
            dictionary.set("CFBundleIdentifier", *row.bundleIdentifier);
        BundleInfo info(dictionary);
        const auto directory = TRLSettingsOnboardingManager::settingsDirectoryPath();
        // Rows without a path end here. For the others both values are known to be present before
        // they are dereferenced.
        ASSERT_EQ(directory.has_value(), row.expected.has_value());
        if (!directory)
            continue;
        EXPECT_EQ(*directory, tree.root() + "/cache" + *row.expected);
        EXPECT_EQ(TRLSettingsOnboardingManager::settingsPath(), *directory + "/settings.json");
    }
}

} // namespace
