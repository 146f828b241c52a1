#pragma once

#include "pf/PlatformExport.h"

#include "pf/Value.h"

#include <string>

namespace pf {

// A posted notification: its name, the object that posted it (an identity
// only, never dereferenced; may be null) and its user info.
class PF_EXPORT Notification
{
public:
    explicit Notification(std::string name, const void *object = nullptr, Dictionary userInfo = {});

    const std::string &name() const { return m_name; }
    const void *object() const { return m_object; }
    const Dictionary &userInfo() const { return m_userInfo; }

private:
    std::string m_name;
    const void *m_object;
    Dictionary m_userInfo;
};

} // namespace pf
