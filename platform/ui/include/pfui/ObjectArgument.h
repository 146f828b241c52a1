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

} // namespace pfui
