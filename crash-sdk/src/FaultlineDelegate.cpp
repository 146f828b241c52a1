/*
 * Names a delegate for log messages by its dynamic type, demangled where possible, and its
 * address.
 */
#include "Faultline/FaultlineDelegate.h"

#include "pf/Strings.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

std::string FaultlineDelegate::description() const
{
    const char *mangled = typeid(*this).name();
    int status = 0;
    char *demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const std::string type = status == 0 && demangled ? demangled : mangled;
    // The demangler allocates its result with malloc; freeing null does nothing.
    std::free(demangled);
    return pf::str::format("<%s: %p>", type.c_str(), static_cast<const void *>(this));
}
