/*
 * Gives network screens their shared behaviour: a user activity that can be handed to another
 * device, analytics events and error alerts. startUserActivity creates the activity and stores it
 * through setHandoffActivity, which makes the screen its delegate. Appearing makes the activity
 * current and disappearing invalidates it, so a return to the screen needs a fresh one. When the
 * activity is about to save, the delegate call goes out by method name so that a derived screen
 * can add its own state. A mutex guards the stored pointer, which the code reads through
 * handoffActivity.
 */
#include <Corvane/AnalyticsSink.h>
#include <Corvane/AppHelpers.h>
#include <Corvane/NetworkViewController.h>

#include <Kestrane/KRErrors.h>

#include <pfui/Alert.h>
#include <pfui/Application.h>
#include <pfui/Window.h>

namespace {
constexpr const char *ScreenViewContentType = "Screen View";
constexpr const char *ButtonPressEvent = "UI Action";
} // namespace

NetworkViewController::NetworkViewController(const pfui::Coder &coder) : LMViewController(coder)
{ }

NetworkViewController::~NetworkViewController() = default;

pfui::MethodTable &NetworkViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("NetworkViewController", &LMViewController::methodTable());
        using Args = pfui::MessageArguments;
        using ActivityPtr = std::shared_ptr<pf::UserActivity>;
        pfui::addInstanceMethod<NetworkViewController>(
            *t, "updateUserActivityState:", [](NetworkViewController &self, const Args &args) {
                self.updateUserActivityState(pfui::messageArgument<ActivityPtr>(args, 0));
            });
        pfui::addInstanceMethod<NetworkViewController>(
            *t, "restoreUserActivityState:", [](NetworkViewController &self, const Args &args) {
                self.restoreUserActivityState(pfui::messageArgument<ActivityPtr>(args, 0));
            });
        pfui::addInstanceMethod<NetworkViewController>(
            *t, "startUserActivity",
            [](NetworkViewController &self, const Args &) { self.startUserActivity(); });
        return t;
    }();
    return *table;
}

// Returns a copy of the pointer, so the caller's activity stays alive after the lock is released,
// even if another one is stored meanwhile. Callers take it once and work on that copy.
std::shared_ptr<pf::UserActivity> NetworkViewController::handoffActivity() const
{
    std::lock_guard lock(m_activityMutex);
    return m_handoffActivity;
}

void NetworkViewController::setHandoffActivity(std::shared_ptr<pf::UserActivity> activity)
{
    {
        // The lock ends with this block because handoffActivityDidChange reads the activity back
        // through handoffActivity, which takes the same mutex.
        std::lock_guard lock(m_activityMutex);
        m_handoffActivity = std::move(activity);
    }
    handoffActivityDidChange();
}

std::optional<std::string> NetworkViewController::userActivityType() const
{
    // With no type given here, startUserActivity creates nothing; a screen that wants an activity
    // has to supply one.
    return std::nullopt;
}

std::optional<std::string> NetworkViewController::screenName() const
{
    // Without a name viewDidAppear sends no screen view.
    return std::nullopt;
}

void NetworkViewController::handoffActivityDidChange()
{
    auto activity = handoffActivity();
    if (!activity)
        return;
    // The save callback, userActivityWillSave, arrives through this delegate, so each newly stored
    // activity must be given it.
    std::shared_ptr<pf::UserActivityDelegate> self = sharedAs<NetworkViewController>();
    activity->setDelegate(self);
}

void NetworkViewController::startUserActivity()
{
    const auto type = userActivityType();
    if (!type)
        return;
    auto activity = pf::UserActivity::create(*type);
    // The title is set before the activity is stored, so it is complete by the time other code can
    // obtain it.
    activity->setTitle(title());
    setHandoffActivity(std::move(activity));
}

void NetworkViewController::setUserActivityNeedsSave()
{
    if (auto activity = handoffActivity())
        activity->setNeedsSave(true);
}

void NetworkViewController::analyticsSendScreenView(const std::string &name)
{
    AnalyticsSink::shared().logContentView(name, ScreenViewContentType, name, {});
}

void NetworkViewController::analyticsSendButtonPress(const std::string &eventId,
                                                     const std::optional<pf::Value> &value)
{
    // The specific button travels in the "Event ID" attribute, while the event name is the same
    // for each press. "Value" is added only when the caller passes one.
    AnalyticsSink::Attributes attributes {{"Event ID", eventId}, {"Action", "buttonPress"}};
    if (value)
        attributes.set("Value", *value);
    AnalyticsSink::shared().logCustomEvent(ButtonPressEvent, attributes);
}

void NetworkViewController::userActivityWillSave(const std::shared_ptr<pf::UserActivity> &activity)
{
    auto own = handoffActivity();
    // After a replacement the old activity may still ask to be saved; only the stored one is
    // filled in.
    if (!own || own != activity)
        return;
    // By name, so that the most derived screen's version runs.
    perform("updateUserActivityState:", {activity});
}

void NetworkViewController::displayError(const pf::Error &error)
{
    auto alert = pfui::Alert::alertWithError(error);
    // A sheet needs a window to hang from; without a main window the alert runs on its own and
    // blocks until dismissed.
    if (auto window = pfui::Application::shared().mainWindow())
        alert->beginSheetModalForWindow(window);
    else
        alert->runModal();
}

void NetworkViewController::displayErrorWithMessage(const std::string &message,
                                                    const std::string &domain, long code)
{
    displayError(errorWithDomain(domain, code, message));
}

void NetworkViewController::updateUserActivityState(
    const std::shared_ptr<pf::UserActivity> &activity)
{
    // Writes the version entry into the activity's user info; a null activity is ignored.
    if (activity)
        activity->addUserInfoEntries({{HandoffVersionKey, HandoffVersion}});
}

// Nothing to restore at this level; the empty body gives the registered name something to call.
void NetworkViewController::restoreUserActivityState(const std::shared_ptr<pf::UserActivity> &)
{ }

void NetworkViewController::viewDidAppear()
{
    LMViewController::viewDidAppear();
    auto activity = handoffActivity();
    // The activity was invalidated when the screen last went away: a fresh
    // one takes its place, or coming back would advertise nothing.
    if (activity && !activity->isValid()) {
        perform("startUserActivity");
        // Read again because startUserActivity stores a new object, while the local pointer still
        // refers to the invalidated one.
        activity = handoffActivity();
    }
    if (activity)
        activity->becomeCurrent();
    if (const auto name = screenName())
        analyticsSendScreenView(*name);
}

void NetworkViewController::viewDidDisappear()
{
    LMViewController::viewDidDisappear();
    // The activity is invalidated but stays stored: viewDidAppear recognises by it that this
    // screen had one and needs a replacement.
    if (auto activity = handoffActivity())
        activity->invalidate();
}
