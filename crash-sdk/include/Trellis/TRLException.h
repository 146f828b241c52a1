#pragma once

#include <stdexcept>
#include <string>

// Raised by the SDK start for a misconfiguration it cannot run with (a
// list entry that is no kit, a missing or malformed configuration); the
// SDK never catches it itself. `what()` is the text to log.
class TRLException : public std::runtime_error
{
public:
    explicit TRLException(const std::string &reason) : std::runtime_error(reason) { }

    static constexpr const char *name() { return "TRLException"; }
};
