/*
 * Routes each log line to a capture callback when one is installed, and otherwise to the platform
 * log, with a copy to syslog on hosts that need it. TRLLog() only packs its arguments for
 * TRLLogV(), which filters, formats and delivers. The debug flag is atomic, while the capture is
 * shared under a mutex.
 */
#include "Trellis/TRLLog.h"

#include "pf/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace {

// Where a journal listens; where a syslog daemon (or the journal's own
// stand-in for one) listens.
constexpr const char *kJournalSocket = "/run/systemd/journal/socket";
constexpr const char *kSyslogSocket = "/dev/log";

std::atomic<bool> debugMode {false};

// A function-local static is built on first use, so logging already works during the static
// initialization of other files.
std::mutex &captureMutex()
{
    static std::mutex mutex;
    return mutex;
}

TRLLogCapture &currentCapture()
{
    static TRLLogCapture capture;
    return capture;
}

// With a journal the platform log already reaches the system log; a second
// copy through syslog(3) would land in the same journal twice.
bool syslogNeeded()
{
    // Decided once per process; a journal or daemon that starts later does not change the answer.
    static const bool needed
        = ::access(kJournalSocket, W_OK) != 0 && ::access(kSyslogSocket, W_OK) == 0;
    return needed;
}

// Indexed by TRLLogLevel.
constexpr pf::log::Level kPlatformLevels[]
    = {pf::log::Level::Debug, pf::log::Level::Info, pf::log::Level::Warning, pf::log::Level::Error};
constexpr int kSyslogPriorities[] = {LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR};

std::string format(const char *text, va_list arguments)
{
    char *formatted = nullptr;
    const int length = ::vasprintf(&formatted, text, arguments);
    // After a failure the pointer is undefined and must not be freed; the unformatted text is
    // still better than no line.
    if (length < 0)
        return text;
    std::string line(formatted, static_cast<std::size_t>(length));
    std::free(formatted);
    return line;
}

} // namespace

void TRLLogSetCapture(TRLLogCapture capture)
{
    std::lock_guard lock(captureMutex());
    currentCapture() = std::move(capture);
}

void TRLLogSetDebugMode(bool enabled)
{
    debugMode.store(enabled, std::memory_order_relaxed);
}

bool TRLLogDebugMode()
{
    return debugMode.load(std::memory_order_relaxed);
}

void TRLLogV(TRLLogLevel level, const char *category, const char *text, va_list arguments)
{
    // Tested before formatting, so suppressed lines cost little. The capture does not see them
    // either.
    if ((level == TRLLogLevel::Debug || level == TRLLogLevel::Info) && !TRLLogDebugMode())
        return;
    const std::string line = format(text, arguments);
    const char *name = category ? category : "";
    {
        // The capture runs with the mutex held, so none is still running once TRLLogSetCapture()
        // has replaced it. In return, a capture must not log or set a capture itself: the mutex is
        // not recursive.
        std::lock_guard lock(captureMutex());
        if (const TRLLogCapture &capture = currentCapture()) {
            capture(level, name, line);
            return;
        }
    }
    // The finished line goes in as an argument, so a percent sign in it is not read as a format
    // again.
    pf::log::write(kPlatformLevels[static_cast<int>(level)], name, "%s", line.c_str());
    if (syslogNeeded()) {
        if (*name)
            ::syslog(LOG_USER | kSyslogPriorities[static_cast<int>(level)], "[%s] %s", name,
                     line.c_str());
        else
            ::syslog(LOG_USER | kSyslogPriorities[static_cast<int>(level)], "%s", line.c_str());
    }
}

void TRLLog(TRLLogLevel level, const char *category, const char *text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    TRLLogV(level, category, text, arguments);
    va_end(arguments);
}
