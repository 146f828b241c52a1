#pragma once

#include "pf/PlatformExport.h"

#include <pf/UserActivityDelegate.h>
#include <pf/Value.h>

#include <memory>
#include <mutex>
#include <string>

namespace pf {

// What the user is doing now in a screen of the program: a type, a title
// and a user-info dictionary. The current activity is saved on this
// machine by UserActivityCenter, so that the next start can bring the
// user back to it; nothing leaves the machine.
//
// The delegate is held weakly. Every member is safe from any thread.
class PF_EXPORT UserActivity : public std::enable_shared_from_this<UserActivity>
{
public:
    static std::shared_ptr<UserActivity> create(std::string activityType);

    const std::string &activityType() const { return m_type; }
    std::string title() const;
    void setTitle(std::string title);

    Dictionary userInfo() const;
    void setUserInfo(Dictionary userInfo);
    // Adds or replaces the given entries, keeping the others.
    void addUserInfoEntries(const Dictionary &entries);

    std::shared_ptr<UserActivityDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<UserActivityDelegate> &delegate);

    bool needsSave() const;
    // True asks for a save soon (the delegate is told first) while the
    // activity is current.
    void setNeedsSave(bool flag);

    // Makes this the one current activity of the program and saves it.
    // An invalidated activity cannot become current again.
    void becomeCurrent();
    void resignCurrent();
    // Ends the activity for good; it stops being current.
    void invalidate();
    bool isValid() const;

    // True for an activity read back from the previous run of the program
    // rather than made by a screen of this run.
    bool isFromPreviousRun() const;
    void setFromPreviousRun(bool flag);

private:
    explicit UserActivity(std::string activityType);

    const std::string m_type;
    mutable std::mutex m_mutex;
    std::string m_title;
    Dictionary m_userInfo;
    std::weak_ptr<UserActivityDelegate> m_delegate;
    bool m_needsSave = false;
    bool m_valid = true;
    bool m_fromPreviousRun = false;
};

} // namespace pf
