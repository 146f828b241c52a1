/*
 * Maps selectors to implementations for one class and falls back on its superclass tables. send()
 * finds the implementation through lookup() and calls it. Each table guards its own methods with
 * its own mutex.
 */
#include <pfui/MethodTable.h>

namespace pfui {

MethodTable::MethodTable(std::string className, MethodTable *superclass)
    : m_className(std::move(className)), m_superclass(superclass)
{ }

std::optional<MethodImplementation> MethodTable::lookup(Kind kind,
                                                        const std::string &selector) const
{
    // The class's own table comes first, so its methods override inherited ones. One table is
    // locked at a time, and the implementation is returned by copy, so it stays usable after the
    // lock is released.
    for (const MethodTable *table = this; table; table = table->m_superclass) {
        std::lock_guard lock(table->m_mutex);
        const auto &own = table->methods(kind);
        if (auto it = own.find(selector); it != own.end())
            return *it->second;
    }
    return std::nullopt;
}

bool MethodTable::respondsTo(Kind kind, const std::string &selector) const
{
    return lookup(kind, selector).has_value();
}

bool MethodTable::hasOwnMethod(Kind kind, const std::string &selector) const
{
    std::lock_guard lock(m_mutex);
    return methods(kind).count(selector) > 0;
}

bool MethodTable::addMethod(Kind kind, const std::string &selector,
                            MethodImplementation implementation)
{
    std::lock_guard lock(m_mutex);
    auto &own = methods(kind);
    // Only this table is checked: an inherited method can be overridden, but an own one is not
    // replaced.
    if (own.count(selector))
        return false;
    own.emplace(selector, std::make_shared<MethodImplementation>(std::move(implementation)));
    return true;
}

bool MethodTable::exchangeImplementations(Kind kind, const std::string &first,
                                          const std::string &second)
{
    std::lock_guard lock(m_mutex);
    auto &own = methods(kind);
    auto a = own.find(first);
    auto b = own.find(second);
    // Both methods must be this class's own; an inherited one makes the exchange fail with nothing
    // changed.
    if (a == own.end() || b == own.end())
        return false;
    std::swap(a->second, b->second);
    return true;
}

std::optional<std::any> MethodTable::send(Object *receiver, Kind kind, const std::string &selector,
                                          const MessageArguments &arguments) const
{
    // No lock is held during the call, so the implementation may itself use this table. An empty
    // optional means that no method was found.
    auto implementation = lookup(kind, selector);
    if (!implementation)
        return std::nullopt;
    return (*implementation)(receiver, arguments);
}

} // namespace pfui
