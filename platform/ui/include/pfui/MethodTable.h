#pragma once

#include "pfui/PlatformUIExport.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace pfui {

class Object;

using MessageArguments = std::vector<std::any>;
// One implementation: the receiver (nullptr for a class operation) and the
// arguments in selector order; the result, or an empty any for none.
using MethodImplementation = std::function<std::any(Object *receiver, const MessageArguments &)>;

// The operations of one class that code may reach, exchange or alias by
// message name. Only classes that need this (paths) keep a table; it is not
// a general object runtime. Lookups walk up to the superclass's table.
class PFUI_EXPORT MethodTable
{
public:
    enum class Kind { Instance, Class };

    MethodTable(std::string className, MethodTable *superclass = nullptr);
    MethodTable(const MethodTable &) = delete;
    MethodTable &operator=(const MethodTable &) = delete;

    const std::string &className() const { return m_className; }
    MethodTable *superclass() const { return m_superclass; }

    // The implementation the name resolves to, own or inherited.
    std::optional<MethodImplementation> lookup(Kind kind, const std::string &selector) const;
    bool respondsTo(Kind kind, const std::string &selector) const;
    bool hasOwnMethod(Kind kind, const std::string &selector) const;
    // Adds a method to this class; false, and nothing changed, when this
    // class itself already has one of that name (an inherited one is
    // overridden).
    bool addMethod(Kind kind, const std::string &selector, MethodImplementation implementation);
    // Exchanges the implementations of two methods this class itself has.
    bool exchangeImplementations(Kind kind, const std::string &first, const std::string &second);

    // Sends the message; nullopt when the name resolves to nothing.
    std::optional<std::any> send(Object *receiver, Kind kind, const std::string &selector,
                                 const MessageArguments &arguments = {}) const;

private:
    using Methods = std::map<std::string, std::shared_ptr<MethodImplementation>>;
    Methods &methods(Kind kind) { return kind == Kind::Class ? m_classMethods : m_instanceMethods; }
    const Methods &methods(Kind kind) const
    {
        return kind == Kind::Class ? m_classMethods : m_instanceMethods;
    }

    std::string m_className;
    MethodTable *m_superclass = nullptr;
    Methods m_instanceMethods;
    Methods m_classMethods;
    mutable std::recursive_mutex m_mutex;
};

// The argument at the index as T; a number of another arithmetic type is
// converted; anything else gives T's default value.
template<typename T>
T messageArgument(const MessageArguments &arguments, std::size_t index)
{
    if (index >= arguments.size())
        return T {};
    const std::any &value = arguments[index];
    if (const T *exact = std::any_cast<T>(&value))
        return *exact;
    if constexpr (std::is_arithmetic_v<T>) {
        if (const double *d = std::any_cast<double>(&value))
            return static_cast<T>(*d);
        if (const float *f = std::any_cast<float>(&value))
            return static_cast<T>(*f);
        if (const int *i = std::any_cast<int>(&value))
            return static_cast<T>(*i);
        if (const long *l = std::any_cast<long>(&value))
            return static_cast<T>(*l);
        if (const bool *b = std::any_cast<bool>(&value))
            return static_cast<T>(*b);
    }
    return T {};
}

// Adds an instance method whose body takes the receiver as T; a receiver
// of another class gets no call and an empty result. A body returning
// void gives an empty result.
template<typename T, typename Body>
bool addInstanceMethod(MethodTable &table, const std::string &selector, Body body)
{
    return table.addMethod(
        MethodTable::Kind::Instance, selector,
        [body = std::move(body)](Object *receiver, const MessageArguments &arguments) {
            T *self = dynamic_cast<T *>(receiver);
            if (!self)
                return std::any();
            if constexpr (std::is_void_v<decltype(body(*self, arguments))>) {
                body(*self, arguments);
                return std::any();
            } else {
                return std::any(body(*self, arguments));
            }
        });
}

} // namespace pfui
