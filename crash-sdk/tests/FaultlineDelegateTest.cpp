// What the kit does with the host's delegate: which of its methods it calls
// for an earlier run's report, in what order and on which queue, and which
// methods it warns about at its start. The kit is not started here: the
// facade's delegate bridge is driven directly, as the controller drives it.

#include "Faultline/FaultlineDelegate.h"
#include "Faultline/FLTCrashReportingController.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTReport.h"
#include "Faultline/Faultline.h"

#include "Trellis/TRLLog.h"

#include "pf/Files.h"
#include "pf/MainBundle.h"
#include "pf/testing/RunLoopTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

// Bits that the case tables combine with |, one for each optional method. WithCompletion | Legacy
// is 1 | 8 = 9, and HostDelegate then answers true to the two matching implements questions and
// false to the others.
enum Method : unsigned {
    WithCompletion = 1u << 0,
    Informative = 1u << 1,
    LegacyWithReport = 1u << 2,
    Legacy = 1u << 3,
    BackgroundSessions = 1u << 4,
};

// A host delegate that has exactly the methods it is made with, and notes
// each call.
class HostDelegate : public FaultlineDelegate
{
public:
    // The one answer serves both as the submit decision passed to the completion and as the reply
    // about background sessions, so a case cannot set the two apart.
    HostDelegate(unsigned methods, bool answer) : m_methods(methods), m_answer(answer) { }

    void faultlineDidDetectReportForLastExecution(const std::shared_ptr<FLTReport> &report,
                                                  const SubmitCompletion &completion) override
    {
        // Noted before the completion runs, and the completion runs before this method returns.
        // The caller therefore has its decision as soon as the call is over.
        note("completion " + report->identifier());
        completion(m_answer);
    }
    bool implementsDidDetectReportWithCompletion() const override
    {
        return m_methods & WithCompletion;
    }
    void faultlineDidDetectReportForLastExecution(const std::shared_ptr<FLTReport> &report) override
    {
        note("informative " + report->identifier());
    }
    bool implementsDidDetectReport() const override { return m_methods & Informative; }
    void faultlineDidDetectCrashDuringPreviousExecution(
        Faultline &, const std::shared_ptr<FLTReport> &report) override
    {
        note("legacy " + report->identifier());
    }
    bool implementsDidDetectCrashDuringPreviousExecutionWithReport() const override
    {
        return m_methods & LegacyWithReport;
    }
    // This form receives no report, so its note carries no identifier. That is what tells "legacy"
    // from "legacy r" in the expected lists.
    void faultlineDidDetectCrashDuringPreviousExecution(Faultline &) override { note("legacy"); }
    bool implementsDidDetectCrashDuringPreviousExecution() const override
    {
        return m_methods & Legacy;
    }
    // Leaves no note, unlike the report methods. The warnings test can thus require an empty call
    // list even in cases where this answer decides whether a warning appears.
    bool faultlineCanUseBackgroundSessions(Faultline &) override { return m_answer; }
    bool implementsCanUseBackgroundSessions() const override
    {
        return m_methods & BackgroundSessions;
    }

    // Returns a copy made under the lock, so a test can compare it while a later call is still
    // being noted.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void note(const std::string &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
    }

    const unsigned m_methods;
    const bool m_answer;
    // Mutable because calls() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

const pf::Dictionary kProgram {{"CFBundleIdentifier", "com.example.host"}};
const pf::Dictionary kExtension {
    {"CFBundleIdentifier", "com.example.host"},
    {"NSExtension", pf::Dictionary {{"NSExtensionPointIdentifier", "com.example.share"}}}};
// Malformed: counts as no extension.
const pf::Dictionary kBrokenExtension {{"CFBundleIdentifier", "com.example.host"},
                                       {"NSExtension", "com.example.share"}};

class FaultlineDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A writable array, not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char pattern[] = "/tmp/crashkit-delegate-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("XDG_CACHE_HOME", m_root.c_str(), 1);
        // The dictionary is set for the whole process and a test may leave an extension's behind,
        // so each test begins again as a plain program.
        pf::MainBundle::setInfoDictionary(kProgram);
        // Lines are kept as "[category] text", the form in which the expected warnings are
        // written. The callback holds a pointer to this fixture, so it must be taken out before
        // the fixture goes.
        TRLLogSetCapture([this](TRLLogLevel, std::string_view category, std::string_view text) {
            std::lock_guard lock(m_logMutex);
            m_lines.push_back("[" + std::string(category) + "] " + std::string(text));
        });
    }
    void TearDown() override
    {
        TRLLogSetCapture(nullptr);
        // The shared instance outlives the test, so without this the last case's host would still
        // be its delegate in the next one.
        Faultline::sharedInstance()->setDelegate(nullptr);
        pf::files::removeItem(m_root);
    }

    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_logMutex);
        return m_lines;
    }

    // Makes a report directory that holds nothing but its identity record. The name serves as both
    // directory name and session id, and it goes into the JSON unescaped, so it must contain no
    // quotes or backslashes.
    std::shared_ptr<FLTInternalReport> earlierReport(const std::string &name)
    {
        const std::string directory = m_root + "/" + name;
        pf::files::createDirectory(directory, true, 0755);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the report is made from the directory.
        std::ofstream(directory + "/metadata.clsrecord")
            << R"({"identity":{"session_id":")" << name << "\"}}\n";
        return FLTInternalReport::reportWithPath(directory);
    }

    std::string m_root;
    std::mutex m_logMutex;
    std::vector<std::string> m_lines;
};

TEST_F(FaultlineDelegateTest, StartWarningsNameTheMethodsTheKitNoLongerWants)
{
    // The %s is a plain marker that the loop replaces with the host's description; no printf
    // formatting takes place.
    const std::string deprecated = "[Faultline] The Faultline delegate '%s' implements deprecated "
                                   "methods.  Please see Faultline.h for details.";
    const std::string background = "[Faultline] Background sessions are not supported in "
                                   "extensions. Please see Faultline.h for details.";
    struct Case
    {
        const char *name;
        unsigned methods;
        bool answer;
        const pf::Dictionary *info;
        bool warnsDeprecated;
        bool warnsBackground;
    };
    // The background warning needs three things together: the method, a true answer and a
    // well-formed extension entry. The deprecated warning needs either legacy form, even beside a
    // current one, and comes once when both are there.
    const Case cases[] = {
        {"no methods", 0, true, &kExtension, false, false},
        {"current forms only", WithCompletion | Informative, true, &kProgram, false, false},
        {"deprecated form with the report", LegacyWithReport, true, &kProgram, true, false},
        {"deprecated form without it", Legacy | WithCompletion, true, &kProgram, true, false},
        {"background sessions in an extension", BackgroundSessions, true, &kExtension, false, true},
        {"background sessions declined", BackgroundSessions, false, &kExtension, false, false},
        {"background sessions in a program", BackgroundSessions, true, &kProgram, false, false},
        {"malformed extension entry", BackgroundSessions, true, &kBrokenExtension, false, false},
        {"both", Legacy | LegacyWithReport | BackgroundSessions, true, &kExtension, true, true},
    };
    auto faultline = Faultline::sharedInstance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pf::MainBundle::setInfoDictionary(*c.info);
        auto host = std::make_shared<HostDelegate>(c.methods, c.answer);
        faultline->setDelegate(host);
        {
            // Cleared after the delegate is set, so that lines from the previous case or from
            // setting the delegate do not count as warnings of this one.
            std::lock_guard lock(m_logMutex);
            m_lines.clear();
        }
        faultline->warnDelegateAboutMethods();
        std::vector<std::string> expected;
        if (c.warnsDeprecated) {
            const std::string name = host->description();
            // Only the class name within the description is checked here; the rest is taken as it
            // comes and must reappear unchanged in the warning.
            EXPECT_NE(name.find("HostDelegate"), std::string::npos) << name;
            std::string line = deprecated;
            line.replace(line.find("%s"), 2, name);
            expected.push_back(line);
        }
        if (c.warnsBackground)
            expected.push_back(background);
        // Compares whole lists, so a missing, repeated or additional line fails, as does the
        // background warning coming before the deprecated one.
        EXPECT_EQ(lines(), expected);
        EXPECT_EQ(faultline->delegateRespondsToLegacyMethods(), c.warnsDeprecated);
        EXPECT_TRUE(host->calls().empty());
    }
    // Set before the start: no warning about the delegate coming late.
    EXPECT_FALSE(faultline->started());
}

TEST_F(FaultlineDelegateTest, EarlierReportsReachTheMethodsTheHostHas)
{
    struct Case
    {
        const char *name;
        unsigned methods;
        bool answer;
        // True as soon as the host has the completion form or either legacy form. The informative
        // form alone does not count, although it is still called later.
        bool mustInform;
        // False only where the completion form answers no. Without that form the report is
        // submitted even though the host's answer is false, as in the deprecated cases.
        bool submits;
        // Called before the bridge returns, then on the main queue.
        std::vector<std::string> atOnce;
        std::vector<std::string> later;
    };
    // The last case shows that declining does not silence the legacy form: the decision is false,
    // yet "legacy" still follows on the main queue.
    const Case cases[] = {
        {"no methods", 0, false, false, true, {}, {}},
        {"informative only", Informative, false, false, true, {}, {"informative r"}},
        {"host declines", WithCompletion, false, true, false, {"completion r"}, {}},
        {"host accepts",
         WithCompletion | Informative,
         true,
         true,
         true,
         {"completion r"},
         {"informative r"}},
        {"deprecated with the report", LegacyWithReport, false, true, true, {}, {"legacy r"}},
        {"both deprecated forms, in order",
         Legacy | LegacyWithReport,
         false,
         true,
         true,
         {},
         {"legacy r", "legacy"}},
        {"current and deprecated",
         WithCompletion | Legacy,
         false,
         true,
         false,
         {"completion r"},
         {"legacy"}},
    };
    auto faultline = Faultline::sharedInstance();
    auto store = std::make_shared<FLTFileManager>();
    FLTCrashReportingController controller(store, faultline);
    const auto report = earlierReport("r");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto host = std::make_shared<HostDelegate>(c.methods, c.answer);
        faultline->setDelegate(host);
        EXPECT_EQ(faultline->reportingControllerMustInformDelegateOfReports(controller),
                  c.mustInform);
        // A list and not a single flag, so that a decision given twice, or not at all, fails the
        // comparison with exactly one element.
        std::vector<bool> decisions;
        faultline->reportingControllerDidDetectReportForLastExecution(
            controller, report, [&decisions](bool submit) { decisions.push_back(submit); });
        EXPECT_EQ(decisions, std::vector<bool> {c.submits});
        // The main loop has not been run for this case yet, so a method called directly instead of
        // through the main queue would show up here.
        EXPECT_EQ(host->calls(), c.atOnce);

        std::vector<std::string> all = c.atOnce;
        all.insert(all.end(), c.later.begin(), c.later.end());
        // Waits for at least the expected number of calls, so surplus calls end the wait too.
        // Where nothing is due later, as with "host declines", the condition holds from the start.
        pf::runMainLoopUntil([&] { return host->calls().size() >= all.size(); }, 5.0);
        // Gives an unexpected further call time to arrive; without it, the cases that expect
        // nothing later could pass before the main queue had turned.
        pf::runMainLoopFor(0.05);
        EXPECT_EQ(host->calls(), all);
    }
}

} // namespace
