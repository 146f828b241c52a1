#pragma once

#include <Lumenkit/LMViewController.h>

#include <pf/Error.h>
#include <pf/UserActivity.h>
#include <pf/UserActivityDelegate.h>
#include <pf/Value.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The base of every tool screen: the screen's hand-off activity (made by
// startUserActivity(), current while the screen is shown, invalidated when
// it goes; the user info carries "_handoff_version" = 1.0), the screen-view
// and button-press analytics events, and the error alert.
//
// Subclasses override userActivityType() and screenName(). Code outside
// the screen reaches "updateUserActivityState:", "restoreUserActivityState:"
// and "startUserActivity" through the table of named operations; a subclass
// with named operations of its own keeps a table linked to this one.
//
// Main thread, except userActivityWillSave() and the
// "updateUserActivityState:" it sends, which may come on the save queue;
// overrides that read the interface hop to the main thread for it.
//
// Overridable operations after LMViewController's, in this order:
// handoffActivity get, set; userActivityType; screenName;
// handoffActivityDidChange; startUserActivity; setUserActivityNeedsSave;
// analyticsSendScreenView; analyticsSendButtonPress; userActivityWillSave;
// displayError; displayErrorWithMessage.
class NetworkViewController : public LMViewController, public pf::UserActivityDelegate
{
public:
    explicit NetworkViewController(const pfui::Coder &coder);
    ~NetworkViewController() override;

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    virtual std::shared_ptr<pf::UserActivity> handoffActivity() const;
    // Makes the screen the new activity's delegate.
    virtual void setHandoffActivity(std::shared_ptr<pf::UserActivity> activity);
    virtual std::optional<std::string> userActivityType() const;
    virtual std::optional<std::string> screenName() const;
    virtual void handoffActivityDidChange();
    // A new activity of userActivityType(), titled with the screen's title;
    // none without a type.
    virtual void startUserActivity();
    virtual void setUserActivityNeedsSave();
    virtual void analyticsSendScreenView(const std::string &name);
    virtual void analyticsSendButtonPress(const std::string &eventId,
                                          const std::optional<pf::Value> &value = std::nullopt);
    void userActivityWillSave(const std::shared_ptr<pf::UserActivity> &activity) override;
    // A sheet on the main window, or a modal alert when there is none.
    virtual void displayError(const pf::Error &error);
    virtual void displayErrorWithMessage(const std::string &message, const std::string &domain,
                                         long code);

    // Adds "_handoff_version" = 1.0 to the activity's user info.
    virtual void updateUserActivityState(const std::shared_ptr<pf::UserActivity> &activity);
    // Nothing in this base.
    virtual void restoreUserActivityState(const std::shared_ptr<pf::UserActivity> &activity);

    // The activity becomes current (a new one when the stored one was
    // invalidated as the screen went away), then the screen view is logged.
    void viewDidAppear() override;
    // Invalidates the activity.
    void viewDidDisappear() override;

private:
    // The save queue reads the activity too.
    mutable std::mutex m_activityMutex;
    std::shared_ptr<pf::UserActivity> m_handoffActivity;
};
