#pragma once

#include <pfui/MethodTable.h>
#include <pfui/Object.h>

#include <cstddef>
#include <memory>

namespace pfui {

// The object argument of a message (an outlet setter's) as T; null when it
// is none or of another class.
template<typename T>
std::shared_ptr<T> objectArgument(const MessageArguments &arguments, std::size_t index = 0)
{
    return std::dynamic_pointer_cast<T>(messageArgument<std::shared_ptr<Object>>(arguments, index));
}

// Adds the outlet setter "selector" to the table: it keeps the message's
// object in the member (a weak or shared pointer) and answers whether the
// object was one of the member's class.
template<typename Self, typename Pointer>
void addOutletSetter(MethodTable &table, const char *selector, Pointer Self::*member)
{
    using Element = typename Pointer::element_type;
    addInstanceMethod<Self>(table, selector,
                            [member](Self &self, const MessageArguments &arguments) {
                                auto object = objectArgument<Element>(arguments);
                                self.*member = object;
                                return object != nullptr;
                            });
}

} // namespace pfui
