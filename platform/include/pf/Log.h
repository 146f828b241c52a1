#pragma once

#include "pf/PlatformExport.h"

#include <cstdarg>
#include <functional>
#include <string_view>

// The one way the libraries and programs write a log line.
//
// A line carries a level, a category and a printf-style text. Where the
// program's own texts carry a bracketed prefix ("[Kestrane] ..."), the
// category is that prefix without its brackets; a null or empty category
// writes the text as it stands. Lines go to the systemd journal when the
// machine runs one (priority, text, category and code location as fields),
// else to standard error as "<program>: <level>: [category] text".
//
// Every function may be called from any thread; lines are written whole.
namespace pf::log {

enum class Level { Debug, Info, Warning, Error, Fault };

PF_EXPORT void write(Level level, const char *category, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
PF_EXPORT void writeV(Level level, const char *category, const char *format, va_list arguments)
    __attribute__((format(printf, 3, 0)));

PF_EXPORT void debug(const char *category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
PF_EXPORT void info(const char *category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
PF_EXPORT void warning(const char *category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
PF_EXPORT void error(const char *category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Logs at level Fault and ends the process with abort(): for broken
// invariants only, never for bad input.
[[noreturn]] PF_EXPORT void fatal(const char *category, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Where PF_CHECK sends a failed check; not called directly.
[[noreturn]] PF_EXPORT void checkFailed(const char *file, int line, const char *condition,
                                        const char *category, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Receives every line instead of the journal or standard error while set;
// an empty function restores the default. For tests that check what is
// logged.
using Sink = std::function<void(Level level, std::string_view category, std::string_view text)>;
PF_EXPORT void setSink(Sink sink);

} // namespace pf::log

// Ends the process, with the condition, place and text logged, when the
// condition does not hold. Checked in every build type.
#define PF_CHECK(condition, category, ...)                                                         \
    do {                                                                                           \
        if (!(condition)) [[unlikely]]                                                             \
            ::pf::log::checkFailed(__FILE__, __LINE__, #condition, category, __VA_ARGS__);         \
    } while (false)
