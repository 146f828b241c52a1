#pragma once

#include "pf/PlatformExport.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace pf {

// An exception of the program's own kind, for faults that end the current
// piece of work rather than a value to handle: a name that says which kind
// ("NSInvalidArgumentException"), a reason for people, and the return
// addresses of the stack it was made on, so that a report shows where.
// One that reaches the top of the event handling goes to the application's
// "reportException:" (pfui::Application), which decides whether the
// program goes on.
class PF_EXPORT Exception : public std::exception
{
public:
    Exception(std::string name, std::string reason);

    const std::string &name() const { return m_name; }
    const std::string &reason() const { return m_reason; }
    // Innermost first, starting with the caller of the constructor.
    const std::vector<std::uintptr_t> &callStackReturnAddresses() const
    {
        return m_returnAddresses;
    }
    const char *what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_name;
    std::string m_reason;
    std::vector<std::uintptr_t> m_returnAddresses;
};

} // namespace pf
