#include "pf/Notification.h"

namespace pf {

Notification::Notification(std::string name, const void *object, Dictionary userInfo)
    : m_name(std::move(name)), m_object(object), m_userInfo(std::move(userInfo))
{ }

} // namespace pf
