/*
 * Supplies the default, do-nothing hooks of the base object and a store of values attached to it
 * by key address.
 */
#include <pfui/Object.h>

namespace pfui {

Object::~Object() = default;

void Object::finishInit()
{ }

void Object::observeValueForKeyPath(const std::string &, const pf::Observable *,
                                    const pf::ObservedChange &, void *)
{ }

void Object::setAssociatedObject(const void *key, std::any value)
{
    // Setting an empty value removes the entry, so associatedObject() then returns null.
    if (!value.has_value()) {
        m_associated.erase(key);
        return;
    }
    m_associated[key] = std::move(value);
}

const std::any *Object::associatedObject(const void *key) const
{
    auto it = m_associated.find(key);
    return it == m_associated.end() ? nullptr : &it->second;
}

} // namespace pfui
