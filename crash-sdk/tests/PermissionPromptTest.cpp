// The question whether to send a report of an earlier run: which buttons
// the user sees, what each answer does to the report, and how the answer
// carries over to later reports of the same run. The alert itself goes
// through the controller's presenter seam; submission is switched off, so a
// report the user lets go ends as a package in "prepared".

#include "Faultline/FLTCrashReportingController.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTSettings.h"
#include "support/FakeReportingControllerDelegate.h"

#include "Trellis/TRLLog.h"

#include "pf/Files.h"
#include "pf/MainBundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// Settings with the prompt turned on.
class PromptingDelegate : public FakeReportingControllerDelegate
{
public:
    PromptingDelegate()
        : FakeReportingControllerDelegate(
            "key",
            std::make_shared<const pf::Dictionary>(
                pf::Dictionary {{"features", pf::Dictionary {{"prompt_enabled", true}}}}))
    { }
    // The value is read at call time, so a test can flip decides on the delegate the controller
    // already holds, without building a new controller.
    bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController &) override
    {
        return decides;
    }

    // The delegate decides about every report itself.
    bool decides = false;
};

// Gives a test its own cache root, file manager and controller. SetUp and TearDown are also called
// by hand inside test bodies to get a fresh run, so they must work repeatedly on the same fixture
// object.
class PermissionPrompt : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/crashkit-prompt-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", m_root.c_str(), 1);
        ::setenv("FaultlineSubmitReports", "false", 1);
        pf::MainBundle::setInfoDictionary(
            pf::Dictionary {{"CFBundleIdentifier", "com.example.ask"}});
        m_store = std::make_shared<FLTFileManager>();
        ASSERT_TRUE(m_store->prepareForNewLaunch());
        // After a SetUp called by hand the fixture object is the same one, and counts from the
        // previous round would still be here. m_answer is not reset, so a test sets it before
        // asking.
        m_shown.clear();
        m_delegate = std::make_shared<PromptingDelegate>();
        m_controller = std::make_shared<FLTCrashReportingController>(m_store, m_delegate);
        // Stands in for the alert: it notes how many buttons were offered and answers at once with
        // whatever m_answer holds at that moment.
        m_controller->setAlertPresenter(
            [this](const std::string &, const std::string &,
                   const std::vector<std::string> &buttons) -> std::optional<long> {
                m_shown.push_back(buttons.size());
                return m_answer;
            });
    }
    void TearDown() override
    {
        // Queued work may still use files under m_root, so the queue has to drain before the
        // directory goes.
        m_controller->operationQueue().waitUntilAllOperationsAreFinished();
        ::unsetenv("FaultlineSubmitReports");
        pf::files::removeItem(m_root);
    }

    // Builds a minimal report directory under "active" and loads it. The name serves as both
    // directory name and session id, so "r1" gives {"identity":{"session_id":"r1"}}.
    std::shared_ptr<FLTInternalReport> earlierReport(const std::string &name)
    {
        const std::string directory = m_store->activePath() + "/" + name;
        pf::files::createDirectory(directory, true, 0755);
        // The stream is a temporary that closes at the end of the statement, so the record is on
        // disk before reportWithPath is called.
        std::ofstream(directory + "/metadata.clsrecord")
            << R"({"identity":{"session_id":")" << name << "\"}}\n";
        std::ofstream(directory + "/errors_a.clsrecord") << "{\"error\":{}}\n";
        return FLTInternalReport::reportWithPath(directory);
    }
    // Asks about a report, as the main thread does.
    void ask(const std::shared_ptr<FLTInternalReport> &report, bool withAlwaysSend)
    {
        m_controller->setupAndDisplayAlert(
            "Title", "Message", "Don't Send", "Send",
            withAlwaysSend ? std::optional<std::string>("Always Send") : std::nullopt, report);
        // Handling of the answer may go on in the queue; waiting here lets callers check the
        // directories right after ask returns.
        m_controller->operationQueue().waitUntilAllOperationsAreFinished();
    }
    bool packaged() { return !m_store->preparedPathContents().empty(); }

    std::string m_root;
    std::shared_ptr<FLTFileManager> m_store;
    std::shared_ptr<PromptingDelegate> m_delegate;
    std::shared_ptr<FLTCrashReportingController> m_controller;
    // What the presenter returns; nullopt means that no answer was obtained.
    std::optional<long> m_answer;
    // One entry per alert shown, holding its button count: the size tells how often the user was
    // asked.
    std::vector<size_t> m_shown;
};

TEST_F(PermissionPrompt, answerDecidesTheReportsFate)
{
    struct Row
    {
        const char *name;
        bool withAlwaysSend;
        std::optional<long> answer;
        size_t buttons;
        bool sent;
        bool removed;
        // Expected promptChoice afterwards: 0 undecided, 1 don't send, 2 send, 3 always send.
        int choice;
    };
    // Answers count buttons from 1000, and their meaning depends on how many there are: 1001 is
    // "always send" with three buttons but "don't send" with two.
    const Row rows[] = {
        {"send", true, 1000, 3, true, false, 2},
        {"always send", true, 1001, 3, true, false, 3},
        {"don't send, third button", true, 1002, 3, false, true, 1},
        {"don't send, second button", false, 1001, 2, false, true, 1},
        {"send of two", false, 1000, 2, true, false, 2},
        // Nobody could be asked: the report waits in "active".
        {"no display", true, std::nullopt, 3, false, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The framework has already run SetUp before the body, so each row first tears down the
        // previous state. The last row is left to the framework's own TearDown.
        TearDown();
        SetUp();
        m_answer = row.answer;
        const auto report = earlierReport("r1");
        const std::string directory = report->path();
        ask(report, row.withAlwaysSend);
        // Comparing the whole vector checks two things: exactly one alert appeared, and it had
        // this many buttons.
        EXPECT_EQ(m_shown, std::vector<size_t> {row.buttons});
        EXPECT_EQ(packaged(), row.sent);
        // The report leaves "active" whether it is sent or removed. Only the "no display" row,
        // with both flags false, expects the directory to remain.
        EXPECT_EQ(pf::files::exists(directory), !row.sent && !row.removed);
        EXPECT_EQ(m_controller->promptChoice(), row.choice);
    }
}

TEST_F(PermissionPrompt, answerHoldsForLaterReportsOfTheRun)
{
    m_answer = 1001; // always send
    ask(earlierReport("r1"), true);
    ask(earlierReport("r2"), true);
    // Two reports were asked about but only one alert was shown; the second followed the stored
    // answer and was packaged too.
    EXPECT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_store->preparedPathContents().size(), 2u);
    EXPECT_FALSE(m_controller->needsToPrompt());

    // A new controller is needed here, since the "always send" given above would otherwise decide
    // these reports as well.
    TearDown();
    SetUp();
    m_answer = 1002; // don't send
    ask(earlierReport("r1"), true);
    const auto second = earlierReport("r2");
    ask(second, true);
    EXPECT_EQ(m_shown.size(), 1u);
    EXPECT_FALSE(pf::files::exists(second->path()));
    EXPECT_FALSE(packaged());
}

} // namespace

namespace {

TEST_F(PermissionPrompt, promptSettingWarnsWhenTheDelegateLeavesTheDecision)
{
    std::vector<std::string> warnings;
    // The capture refers to the local vector, so it has to be removed before the test returns.
    TRLLogSetCapture([&warnings](TRLLogLevel level, std::string_view, std::string_view text) {
        if (level == TRLLogLevel::Warning)
            warnings.emplace_back(text);
    });
    for (const bool decides : {false, true}) {
        SCOPED_TRACE(decides ? "delegate decides" : "delegate leaves it");
        warnings.clear();
        m_delegate->decides = decides;
        m_controller->checkForUserPromptSetting();
        EXPECT_EQ(warnings.size(), decides ? 0u : 1u);
        if (!decides) {
            // rfind with position 0 can match only at the start, which makes this a prefix check;
            // the rest of the message is free to change.
            EXPECT_EQ(warnings[0].rfind("WARNING: the user prompt feature is enabled.", 0), 0u)
                << warnings[0];
        }
    }
    TRLLogSetCapture(nullptr);
}

TEST_F(PermissionPrompt, allSubmissionsCompleteDropsTheReportsController)
{
    const auto first = m_controller->reportsController();
    EXPECT_EQ(m_controller->reportsController(), first) << "kept between uses";
    m_controller->reportsControllerDidCompleteAllSubmissions();
    m_controller->operationQueue().waitUntilAllOperationsAreFinished();
    const auto second = m_controller->reportsController();
    // A null pointer would also differ from first, so this makes sure that a new controller was
    // really created.
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
}

} // namespace
