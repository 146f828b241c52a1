#pragma once

#include "pf/PlatformExport.h"

#include "pf/Value.h"

#include <any>
#include <map>
#include <string>

namespace pf {

// A posted notification: its name, the object that posted it (an identity
// only, never dereferenced; may be null) and its user info: values, and
// objects that are not values (errors, serializers) under keys of their own.
class PF_EXPORT Notification
{
public:
    explicit Notification(std::string name, const void *object = nullptr, Dictionary userInfo = {});

    const std::string &name() const { return m_name; }
    const void *object() const { return m_object; }
    const Dictionary &userInfo() const { return m_userInfo; }

    Notification &setUserInfoObject(const std::string &key, std::any object);
    const std::any *userInfoObject(const std::string &key) const;
    template<typename T>
    const T *userInfoObjectIf(const std::string &key) const
    {
        const std::any *object = userInfoObject(key);
        return object ? std::any_cast<T>(object) : nullptr;
    }

private:
    std::string m_name;
    const void *m_object;
    Dictionary m_userInfo;
    std::map<std::string, std::any, std::less<>> m_objects;
};

} // namespace pf
