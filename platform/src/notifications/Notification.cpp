/*
 * Holds what is posted: a name, an object pointer, a dictionary and extra `std::any` values by
 * key.
 */
#include "pf/Notification.h"

namespace pf {

Notification::Notification(std::string name, const void *object, Dictionary userInfo)
    : m_name(std::move(name)), m_object(object), m_userInfo(std::move(userInfo))
{ }

Notification &Notification::setUserInfoObject(const std::string &key, std::any object)
{
    m_objects[key] = std::move(object);
    return *this;
}

const std::any *Notification::userInfoObject(const std::string &key) const
{
    auto it = m_objects.find(key);
    // The pointer leads into `m_objects`, so it must not outlive this notification.
    return it == m_objects.end() ? nullptr : &it->second;
}

} // namespace pf
