/*
 * Sends messages by selector name to an object whose methods are looked up in its class's table at
 * run time. An object without a class answers no selector, and sending to it gives an empty
 * result.
 */
#include "Trellis/TRLObject.h"

#include "Trellis/TRLClass.h"

TRLObject::TRLObject(std::shared_ptr<TRLClass> objectClass) : m_class(std::move(objectClass))
{ }

bool TRLObject::respondsToSelector(const std::string &selector) const
{
    return m_class && m_class->instancesRespondToSelector(selector);
}

std::optional<std::any> TRLObject::send(const std::string &selector)
{
    if (!m_class)
        return std::nullopt;
    return m_class->methodTable().send(this, pfui::MethodTable::Kind::Instance, selector);
}

std::optional<std::string> TRLObject::sendForString(const std::string &selector)
{
    const std::optional<std::any> result = send(selector);
    if (!result)
        return std::nullopt;
    // The pointer form of any_cast gives null on another type instead of throwing, so a non-string
    // result reads as no string.
    if (const auto *text = std::any_cast<std::string>(&*result))
        return *text;
    return std::nullopt;
}
