#include "NLURLSessionTaskSwizzling.h"

#include <pf/NotificationCenter.h>
#include <pf/URLSessionTask.h>

namespace {

void announce(const char *name, pf::URLSessionTask &task)
{
    pf::Notification notification(name, &task);
    notification.setUserInfoObject("object", task.shared_from_this());
    pf::NotificationCenter::defaultCenter().post(notification);
}

} // namespace

void _NLURLSessionTaskSwizzling::load()
{
    // The platform's tasks report their own state changes: a task announces
    // a resume unless it was running, a suspend unless it was suspended.
    pf::URLSessionTask::setResumeHook([](pf::URLSessionTask &task, pf::URLSessionTaskState before) {
        if (before != pf::URLSessionTaskState::Running)
            announce(NLURLSessionTaskDidResumeNotification, task);
    });
    pf::URLSessionTask::setSuspendHook(
        [](pf::URLSessionTask &task, pf::URLSessionTaskState before) {
            if (before != pf::URLSessionTaskState::Suspended)
                announce(NLURLSessionTaskDidSuspendNotification, task);
        });
}

[[maybe_unused]] static const bool g_loaded = [] {
    _NLURLSessionTaskSwizzling::load();
    return true;
}();
