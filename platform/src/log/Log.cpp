/*
 * Formats a log line and delivers it to one place. The public functions gather their arguments and
 * pass through writeV() to emit(), which tries the installed sink, then the journal where it is
 * built in and running, then standard error. The sink and its mutex are the shared state. fatal()
 * and checkFailed() log first and then abort.
 */
#include "pf/Log.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#if PF_HAVE_JOURNAL
#include <dlfcn.h>
#include <syslog.h>
#endif

namespace pf::log {

namespace {

// Built on first use, so that static objects of other files can log before main().
std::mutex &sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

// Without a default case a compiler can warn about a level missing here; a value outside the enum
// reads as "info".
const char *levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return "debug";
    case Level::Info:
        return "info";
    case Level::Warning:
        return "warning";
    case Level::Error:
        return "error";
    case Level::Fault:
        return "fault";
    }
    return "info";
}

// Measures first, then writes: "%d files" with 12 gives length 8, and the second pass gets 9 to
// include the terminator. The first pass uses a copy because vsnprintf consumes the list. If
// measuring fails, the unformatted text is returned.
std::string format(const char *text, va_list arguments)
{
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, text, copy);
    va_end(copy);
    if (length < 0)
        return text;
    std::string result(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(result.data(), result.size() + 1, text, arguments);
    return result;
}

#if PF_HAVE_JOURNAL
int priority(Level level)
{
    switch (level) {
    case Level::Debug:
        return LOG_DEBUG;
    case Level::Info:
        return LOG_INFO;
    case Level::Warning:
        return LOG_WARNING;
    case Level::Error:
        return LOG_ERR;
    case Level::Fault:
        return LOG_CRIT;
    }
    return LOG_INFO;
}

// The journal is used when the machine runs one; a container or a minimal
// system without it keeps its lines on standard error. Its client library
// is loaded with the first line that goes there: linked in, it and the
// libraries it needs would add to the start of every program, logging or
// not.
using JournalSend = int (*)(const char *format, ...);

JournalSend journalSend()
{
    // Decided once for the process: a journal that starts later is not picked up. Without the
    // socket, the library or the function the result is null and lines go to standard error.
    static const JournalSend send = []() -> JournalSend {
        if (::access("/run/systemd/journal/socket", W_OK) != 0)
            return nullptr;
        void *library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        return reinterpret_cast<JournalSend>(::dlsym(library, "sd_journal_send"));
    }();
    return send;
}
#endif

std::string prefixed(const char *category, const std::string &text)
{
    if (!category || !*category)
        return text;
    return std::string("[") + category + "] " + text;
}

void emit(Level level, const char *category, const std::string &text)
{
    {
        // Held while the sink runs, so it gets one line at a time. A sink must not log or call
        // setSink(): the mutex is not recursive.
        std::lock_guard lock(sinkMutex());
        if (const Sink &sink = currentSink()) {
            sink(level, category ? category : "", text);
            return;
        }
    }
    const std::string line = prefixed(category, text);
#if PF_HAVE_JOURNAL
    if (const JournalSend send = journalSend()) {
        // Each field is a format followed by its value, and nullptr ends the list. The line is
        // passed as a value, so a percent sign in it is not read as a format.
        send("MESSAGE=%s", line.c_str(), "PRIORITY=%d", priority(level), "CORVANE_CATEGORY=%s",
             category ? category : "", nullptr);
        return;
    }
#endif
    // One write per line, so that lines of different threads never interleave.
    const std::string out
        = std::string(program_invocation_short_name) + ": " + levelName(level) + ": " + line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, out.data(), out.size());
}

} // namespace

void writeV(Level level, const char *category, const char *text, va_list arguments)
{
    emit(level, category, format(text, arguments));
}

void write(Level level, const char *category, const char *text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    writeV(level, category, text, arguments);
    va_end(arguments);
}

// A macro, because va_start must stand in the variadic function itself; it relies on the parameter
// names category and text.
#define PF_LOG_AT(level)                                                                           \
    va_list arguments;                                                                             \
    va_start(arguments, text);                                                                     \
    writeV(level, category, text, arguments);                                                      \
    va_end(arguments)

void debug(const char *category, const char *text, ...)
{
    PF_LOG_AT(Level::Debug);
}

void info(const char *category, const char *text, ...)
{
    PF_LOG_AT(Level::Info);
}

void warning(const char *category, const char *text, ...)
{
    PF_LOG_AT(Level::Warning);
}

void error(const char *category, const char *text, ...)
{
    PF_LOG_AT(Level::Error);
}

void fatal(const char *category, const char *text, ...)
{
    PF_LOG_AT(Level::Fault);
    std::abort();
}

// The message is formatted first and passed on as a value, so percent signs in the result are not
// read again. abort() runs no exit handlers or static destructors.
void checkFailed(const char *file, int line, const char *condition, const char *category,
                 const char *text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    const std::string detail = format(text, arguments);
    va_end(arguments);
    write(Level::Fault, category, "check failed: %s (%s:%d): %s", condition, file, line,
          detail.c_str());
    std::abort();
}

// Waits for a sink call in progress, so the old sink is no longer running on return. An empty sink
// brings back the journal or standard error.
void setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    currentSink() = std::move(sink);
}

} // namespace pf::log
