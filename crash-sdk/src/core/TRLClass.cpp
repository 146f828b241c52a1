/*
 * Represents a class by name and answers selector queries from its method table, class and
 * instance methods being kept apart.
 */
#include "Trellis/TRLClass.h"

#include "Trellis/TRLKit.h"
#include "Trellis/TRLObject.h"

namespace {

constexpr const char *kSharedInstanceSelector = "sharedInstance";

} // namespace

// m_methods reads the member m_name, so m_name must be declared before it.
TRLClass::TRLClass(std::string name, std::shared_ptr<TRLKit> kit)
    : m_name(std::move(name)), m_kit(std::move(kit)), m_methods(m_name)
{ }

bool TRLClass::respondsToSelector(const std::string &selector) const
{
    return m_methods.respondsTo(pfui::MethodTable::Kind::Class, selector);
}

bool TRLClass::instancesRespondToSelector(const std::string &selector) const
{
    return m_methods.respondsTo(pfui::MethodTable::Kind::Instance, selector);
}

std::shared_ptr<TRLObject> TRLClass::sharedInstance() const
{
    const std::optional<std::any> result
        = m_methods.send(nullptr, pfui::MethodTable::Kind::Class, kSharedInstanceSelector);
    if (!result)
        return nullptr;
    // any_cast matches the exact type: a method returning a shared_ptr to a subclass of TRLObject
    // yields null here.
    if (const auto *object = std::any_cast<std::shared_ptr<TRLObject>>(&*result))
        return *object;
    return nullptr;
}
