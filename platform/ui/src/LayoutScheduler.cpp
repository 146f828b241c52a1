/*
 * Queues a single flush on the Qt event loop however many views ask before it runs. Views are held
 * weakly, so one that dies while waiting is skipped, and each pass starts at the topmost
 * superview.
 */
#include "LayoutScheduler.h"

#include <pfui/Application.h>
#include <pfui/View.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <vector>

namespace pfui {

namespace {
std::vector<std::weak_ptr<View>> s_pending;
bool s_posted = false;
} // namespace

void LayoutScheduler::schedule(const std::shared_ptr<View> &view)
{
    if (!view)
        return;
    s_pending.push_back(view);
    if (s_posted)
        return;
    s_posted = true;
    Application::ensureQtApplication();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { flush(); }, Qt::QueuedConnection);
}

void LayoutScheduler::flush()
{
    // Reset before the passes, so that a request made during layout queues another flush. The list
    // is moved out for the same reason: such a request appends to s_pending, which must not be the
    // vector being walked.
    s_posted = false;
    auto pending = std::move(s_pending);
    s_pending.clear();
    for (const auto &weak : pending) {
        auto view = weak.lock();
        if (!view)
            continue;
        auto root = view;
        while (auto up = root->superview())
            root = up;
        root->layoutSubtreeIfNeeded();
    }
}

} // namespace pfui
