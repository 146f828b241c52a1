#include <pfui/Application.h>

#include <pf/NotificationCenter.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The application's lifecycle notifications on the default centre, as the
// analytics kit hears them.

namespace {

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
        return std::exchange(m_names, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    std::vector<pf::NotificationToken> m_tokens;
};

void finishLoopTurn()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

TEST(Application, ActivationIsPostedOncePerChangeAndNotForABlink)
{
    auto &application = pfui::Application::shared();
    application.applicationActiveStateChanged(true);
    finishLoopTurn();
    Posted posted;
    // Out and back within one turn: nothing.
    application.applicationActiveStateChanged(false);
    application.applicationActiveStateChanged(true);
    finishLoopTurn();
    EXPECT_EQ(posted.take(), std::vector<std::string> {});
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
