#pragma once

#include "pf/PlatformExport.h"

#include <memory>

namespace pf {

class UserActivity;

// Told before an activity is saved, so that it can bring the activity's
// user info up to date. May be called on a thread other than the main one.
class PF_EXPORT UserActivityDelegate
{
public:
    virtual ~UserActivityDelegate();
    virtual void userActivityWillSave(const std::shared_ptr<UserActivity> &activity);
};

} // namespace pf
