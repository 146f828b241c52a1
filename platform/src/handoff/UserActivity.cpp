/*
 * Holds the state of one user activity behind a mutex and reports changes of its standing to the
 * shared center. Getters return copies, so callers on other threads never hold a reference into
 * guarded data. Becoming current and asking for a save pass only while the activity is valid,
 * whereas resigning and invalidating always reach the center. No method here holds the mutex while
 * calling the center, which reads the activity back through these same locking getters.
 */
#include <pf/UserActivity.h>
#include <pf/UserActivityCenter.h>

namespace pf {

UserActivityDelegate::~UserActivityDelegate() = default;

void UserActivityDelegate::userActivityWillSave(const std::shared_ptr<UserActivity> &)
{ }

std::shared_ptr<UserActivity> UserActivity::create(std::string activityType)
{
    // Owned by a shared_ptr from the start, which shared_from_this() below depends on.
    return std::shared_ptr<UserActivity>(new UserActivity(std::move(activityType)));
}

UserActivity::UserActivity(std::string activityType) : m_type(std::move(activityType))
{ }

std::string UserActivity::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

void UserActivity::setTitle(std::string title)
{
    std::lock_guard lock(m_mutex);
    m_title = std::move(title);
}

Dictionary UserActivity::userInfo() const
{
    std::lock_guard lock(m_mutex);
    return m_userInfo;
}

void UserActivity::setUserInfo(Dictionary userInfo)
{
    std::lock_guard lock(m_mutex);
    m_userInfo = std::move(userInfo);
}

void UserActivity::addUserInfoEntries(const Dictionary &entries)
{
    std::lock_guard lock(m_mutex);
    for (const auto &[key, value] : entries)
        m_userInfo.set(key, value);
}

std::shared_ptr<UserActivityDelegate> UserActivity::delegate() const
{
    std::lock_guard lock(m_mutex);
    // The delegate is held weakly, so this is null once its owner has let it go.
    return m_delegate.lock();
}

void UserActivity::setDelegate(const std::weak_ptr<UserActivityDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

bool UserActivity::needsSave() const
{
    std::lock_guard lock(m_mutex);
    return m_needsSave;
}

void UserActivity::setNeedsSave(bool flag)
{
    {
        std::lock_guard lock(m_mutex);
        // The flag is stored even on an invalid activity; only the request to the center is left
        // out. Clearing it never queues a save, which lets the center call this from within one.
        m_needsSave = flag;
        if (!flag || !m_valid)
            return;
    }
    UserActivityCenter::shared().activityNeedsSave(shared_from_this());
}

void UserActivity::becomeCurrent()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_valid)
            return;
    }
    UserActivityCenter::shared().activityDidBecomeCurrent(shared_from_this());
}

// Harmless for an activity that is not current, because the center compares pointers before it
// lets go.
void UserActivity::resignCurrent()
{
    UserActivityCenter::shared().activityDidResign(this);
}

void UserActivity::invalidate()
{
    {
        std::lock_guard lock(m_mutex);
        // Marked invalid before the center is told, so a later becomeCurrent() is turned away.
        m_valid = false;
    }
    UserActivityCenter::shared().activityDidResign(this);
}

bool UserActivity::isValid() const
{
    std::lock_guard lock(m_mutex);
    return m_valid;
}

bool UserActivity::isFromPreviousRun() const
{
    std::lock_guard lock(m_mutex);
    return m_fromPreviousRun;
}

void UserActivity::setFromPreviousRun(bool flag)
{
    std::lock_guard lock(m_mutex);
    m_fromPreviousRun = flag;
}

} // namespace pf
