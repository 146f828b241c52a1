/*
 * Tests how the application object starts, changes its active state, terminates and deals with
 * exceptions from event handlers. The notification tests feed state changes in, let the event loop
 * run with finishLoopTurn() and then compare what a Posted object has collected. The exception
 * tests throw through deliverThrowingEvent() and look at the log, at a replaced "reportException:"
 * method or at the way a child process dies. The application is shared by the tests of one
 * process, so some of them first bring it into a known state.
 */
#include <pfui/Application.h>

#include <pf/Exception.h>
#include <pf/Log.h>
#include <pf/NotificationCenter.h>
#include <pf/UserDefaults.h>
#include <pfui/MethodTable.h>
#include <pfui/testing/EventExceptions.h>

#include <QCoreApplication>
#include <QFontDatabase>

#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <csignal>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The application's lifecycle notifications on the default centre, as the
// analytics kit hears them.

namespace {

// Collects the names of three lifecycle notifications in the order they arrive, from construction
// on; anything posted earlier is not seen.
class Posted
{
public:
    Posted()
    {
        for (const char *name :
             {"NSApplicationWillTerminateNotification", "NSApplicationWillResignActiveNotification",
              "NSApplicationDidBecomeActiveNotification"})
            m_tokens.push_back(pf::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, nullptr, [this](const pf::Notification &notification) {
                    std::lock_guard lock(m_mutex);
                    m_names.push_back(notification.name());
                }));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_mutex);
        // Leaves the list empty, so that each check covers just what came since the one before.
        return std::exchange(m_names, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    // Declared last and so destroyed first, while the mutex and the names that the handlers use
    // still exist.
    std::vector<pf::NotificationToken> m_tokens;
};

void finishLoopTurn()
{
    // More than one round, so that an event posted while another is handled still gets its turn.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

// A program starts the font warm-up before it makes its application, so
// that the configuration is read meanwhile. The thread must hear of the
// application: left waiting for it, it would never fill the family list,
// and the program's start function would wait for it on its way out.
TEST(Application, AFontWarmUpStartedFirstGoesOnOnceTheApplicationExists)
{
    // ensureQtApplication() below has to be the call that creates the application, which it cannot
    // be once another test has made one.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "runs only in a process without an application yet";
    std::chrono::steady_clock::time_point letGo;
    {
        // The guard lives to the end of this block. letGo is taken as the last step inside it, so
        // the time measured afterwards is what the guard's destructor takes.
        const auto warmUp = pfui::Application::warmUpFontConfiguration();
        pfui::Application::ensureQtApplication();
        EXPECT_FALSE(QFontDatabase::families().isEmpty());
        letGo = std::chrono::steady_clock::now();
    }
    // A thread still waiting for the application holds this for the
    // guard's whole bound (half a second).
    EXPECT_LT(std::chrono::steady_clock::now() - letGo, std::chrono::milliseconds(300));
}

TEST(Application, ActivationIsPostedOncePerChangeAndNotForABlink)
{
    auto &application = pfui::Application::shared();
    // Starts from the active state and lets that change run out before Posted listens; otherwise
    // its notification could be counted below.
    application.applicationActiveStateChanged(true);
    finishLoopTurn();
    Posted posted;
    // Out and back within one turn: nothing.
    application.applicationActiveStateChanged(false);
    application.applicationActiveStateChanged(true);
    finishLoopTurn();
    EXPECT_EQ(posted.take(), std::vector<std::string> {});
    // Two equal reports in one turn give one resign notification. The return to active comes after
    // a finished turn, so it counts as a change of its own and not as a blink.
    application.applicationActiveStateChanged(false);
    application.applicationActiveStateChanged(false);
    finishLoopTurn();
    application.applicationActiveStateChanged(true);
    finishLoopTurn();
    EXPECT_EQ(posted.take(),
              (std::vector<std::string> {"NSApplicationWillResignActiveNotification",
                                         "NSApplicationDidBecomeActiveNotification"}));
}

TEST(Application, WillTerminateIsPostedOnce)
{
    Posted posted;
    auto &application = pfui::Application::shared();
    application.terminate();
    application.terminate();
    finishLoopTurn();
    EXPECT_EQ(posted.take(), std::vector<std::string> {"NSApplicationWillTerminateNotification"});
}

namespace {

constexpr const char *CrashOnExceptionsKey = "NSApplicationCrashOnExceptions";

void deliverThrowingEvent()
{
    pfui::testing::throwFromEventHandler("TestException", "thrown in an event handler");
}

} // namespace

TEST(Application, AnExceptionLeavingAnEventHandlerIsReportedAndTheProgramGoesOn)
{
    pfui::Application::shared();
    EXPECT_TRUE(pfui::Application::exists());
    // Sets the default explicitly, because with true the program would abort instead of going on.
    pf::UserDefaults::standardUserDefaults().registerDefaults({{CrashOnExceptionsKey, false}});
    std::vector<std::string> logged;
    pf::log::setSink([&logged](pf::log::Level level, std::string_view, std::string_view text) {
        if (level == pf::log::Level::Error)
            logged.emplace_back(text);
    });
    deliverThrowingEvent();
    // The sink refers to the local `logged`, so it has to be gone before the test returns.
    pf::log::setSink(nullptr);
    EXPECT_EQ(logged, std::vector<std::string> {"TestException: thrown in an event handler"});

    // Whoever holds "reportException:" hears of it, with the exception.
    std::vector<std::string> reported;
    // The replacement is added under a name of its own and then swapped with "reportException:".
    // Code that calls the method by its usual name reaches the lambda until the second exchange.
    auto &table = pfui::Application::methodTable();
    ASSERT_TRUE(
        table.addMethod(pfui::MethodTable::Kind::Instance, "test_reportException:",
                        [&reported](pfui::Object *, const pfui::MessageArguments &arguments) {
                            const auto *exception = std::any_cast<pf::Exception>(&arguments.at(0));
                            reported.push_back(exception->name() + " / " + exception->reason());
                            EXPECT_FALSE(exception->callStackReturnAddresses().empty());
                            return std::any();
                        }));
    ASSERT_TRUE(table.exchangeImplementations(pfui::MethodTable::Kind::Instance,
                                              "reportException:", "test_reportException:"));
    deliverThrowingEvent();
    // Swapped back before `reported`, which the lambda holds by reference, goes out of scope.
    table.exchangeImplementations(pfui::MethodTable::Kind::Instance,
                                  "reportException:", "test_reportException:");
    EXPECT_EQ(reported, std::vector<std::string> {"TestException / thrown in an event handler"});
}

TEST(ApplicationDeathTest, WithCrashOnExceptionsTheProgramAborts)
{
    // In this style the child runs the test program anew up to this test instead of going on from
    // a bare fork, which would copy a process without its other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole statement runs in the child, so the changed default and the abort do not touch
    // this process. A child that gets through the statement alive fails the test.
    EXPECT_EXIT(
        {
            pfui::Application::shared();
            pf::UserDefaults::standardUserDefaults().registerDefaults(
                {{CrashOnExceptionsKey, true}});
            deliverThrowingEvent();
        },
        ::testing::KilledBySignal(SIGABRT), "");
}
