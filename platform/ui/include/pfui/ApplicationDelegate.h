#pragma once

#include "pfui/PlatformUIExport.h"

#include <functional>
#include <memory>
#include <vector>

namespace pf {
class UserActivity;
}

namespace pfui {

class Responder;

// What the application asks of its delegate. Defaults: nothing happens,
// the program keeps running without windows, activities are not continued.
class PFUI_EXPORT ApplicationDelegate
{
public:
    using RestorationHandler = std::function<void(const std::vector<std::shared_ptr<Responder>> &)>;

    virtual ~ApplicationDelegate();
    virtual void applicationDidFinishLaunching();
    virtual void applicationWillTerminate();
    virtual bool applicationShouldTerminateAfterLastWindowClosed();
    // The objects handed to the handler are sent "restoreUserActivityState:"
    // with the activity once the handler returns.
    virtual bool continueUserActivity(const std::shared_ptr<pf::UserActivity> &activity,
                                      const RestorationHandler &restorationHandler);
};

} // namespace pfui
