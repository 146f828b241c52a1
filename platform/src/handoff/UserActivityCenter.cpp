/*
 * Keeps track of the current activity and stores it in the user defaults, so that a later run can
 * read it back. Becoming current or asking for a save queues save() on a serial queue, while
 * saveCurrentActivityNow() runs it on the caller's thread. The mutex guards only the current
 * pointer and is released before delegates or the defaults are called. Because the current
 * activity can change between queuing and running, save() checks it again itself.
 */
#include <pf/DispatchQueue.h>
#include <pf/DispatchSemaphore.h>
#include <pf/Log.h>
#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>
#include <pf/UserDefaults.h>

namespace pf {

namespace {
constexpr const char *LogCategory = "UserActivity";
constexpr const char *TypeKey = "activityType";
constexpr const char *TitleKey = "title";
constexpr const char *UserInfoKey = "userInfo";
} // namespace

UserActivityCenter &UserActivityCenter::shared()
{
    // Lives until the process ends: saves may still be queued at exit.
    static auto *center = new UserActivityCenter();
    return *center;
}

UserActivityCenter::UserActivityCenter()
    : m_queue(DispatchQueue::create("UserActivityCenter.save", DispatchQueue::Kind::Serial,
                                    DispatchQueue::QualityOfService::Utility))
{ }

std::shared_ptr<UserActivity> UserActivityCenter::currentActivity() const
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

void UserActivityCenter::activityDidBecomeCurrent(const std::shared_ptr<UserActivity> &activity)
{
    {
        std::lock_guard lock(m_mutex);
        m_current = activity;
    }
    // The block holds the activity itself, so it stays alive until the save has run or been
    // skipped.
    m_queue->async([this, activity] { save(activity); });
}

void UserActivityCenter::activityNeedsSave(const std::shared_ptr<UserActivity> &activity)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the current activity is stored. Another one loses nothing by this, as becoming
        // current queues a save anyway.
        if (m_current != activity)
            return;
    }
    m_queue->async([this, activity] { save(activity); });
}

void UserActivityCenter::activityDidResign(const UserActivity *activity)
{
    std::lock_guard lock(m_mutex);
    // A late resign from an activity that has already been replaced must not clear its successor.
    if (m_current.get() == activity)
        m_current.reset();
}

void UserActivityCenter::saveCurrentActivityNow()
{
    if (auto activity = currentActivity())
        save(activity);
    // Runs even without a current activity, so that values set by earlier saves are flushed too.
    UserDefaults::standardUserDefaults().synchronize();
}

void UserActivityCenter::save(const std::shared_ptr<UserActivity> &activity)
{
    // A save queued before the activity was replaced or invalidated must
    // not overwrite what the newer one stored.
    if (currentActivity() != activity)
        return;
    if (auto delegate = activity->delegate()) {
        // Called before the activity is read below, so what the delegate puts into it now is part
        // of this save.
        delegate->userActivityWillSave(activity);
        // The delegate is usually a screen whose views may only go on the
        // main thread; if the screen was let go meanwhile, this is the
        // last reference, so the main thread drops it.
        if (!DispatchQueue::isMainThread())
            DispatchQueue::main()->async([keep = std::move(delegate)] {});
    }
    activity->setNeedsSave(false);
    // The delegate may have taken a while or resigned the activity itself, so the check is
    // repeated before the stored value is replaced.
    if (currentActivity() != activity)
        return;
    UserDefaults::standardUserDefaults().setObject(DefaultsKey, dictionaryFromActivity(*activity));
}

std::shared_ptr<UserActivity> UserActivityCenter::storedActivity() const
{
    const Value stored = UserDefaults::standardUserDefaults().objectForKey(DefaultsKey);
    // Nothing stored is the normal case of a first run and is not logged, unlike a value that
    // cannot be read.
    if (stored.isNull())
        return nullptr;
    auto activity = activityFromDictionary(stored);
    if (!activity)
        log::warning(LogCategory, "the saved activity under \"%s\" is malformed; dropped",
                     DefaultsKey);
    return activity;
}

// The queue is serial, so the signal runs only after the saves queued before this call; later ones
// are not waited for. Called from a delegate during a queued save, it would block the very queue
// it waits for until the time is up.
bool UserActivityCenter::waitForPendingSaves(double timeoutSeconds)
{
    DispatchSemaphore done;
    m_queue->async([done]() mutable { done.signal(); });
    return done.wait(timeoutSeconds);
}

Dictionary UserActivityCenter::dictionaryFromActivity(const UserActivity &activity)
{
    Dictionary stored;
    stored.set(TypeKey, activity.activityType());
    stored.set(TitleKey, activity.title());
    stored.set(UserInfoKey, activity.userInfo());
    return stored;
}

// The type is required and must not be empty. A title that is missing or not a string is ignored,
// but user info of the wrong kind rejects the whole activity.
std::shared_ptr<UserActivity> UserActivityCenter::activityFromDictionary(const Value &value)
{
    const Dictionary *stored = value.dictionaryIf();
    if (!stored)
        return nullptr;
    const std::string *type = stored->get(TypeKey).stringIf();
    if (!type || type->empty())
        return nullptr;
    auto activity = UserActivity::create(*type);
    if (const std::string *title = stored->get(TitleKey).stringIf())
        activity->setTitle(*title);
    const Value &info = stored->get(UserInfoKey);
    if (const Dictionary *userInfo = info.dictionaryIf())
        activity->setUserInfo(*userInfo);
    else if (!info.isNull())
        return nullptr;
    // Set only on activities rebuilt from storage, which tells them apart from those created in
    // this run.
    activity->setFromPreviousRun(true);
    return activity;
}

} // namespace pf
