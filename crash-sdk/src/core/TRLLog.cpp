#include "Trellis/TRLLog.h"

#include "pf/Log.h"

#include <atomic>
#include <cstdio>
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
    static const bool needed
        = ::access(kJournalSocket, W_OK) != 0 && ::access(kSyslogSocket, W_OK) == 0;
    return needed;
}

pf::log::Level platformLevel(TRLLogLevel level)
{
    switch (level) {
    case TRLLogLevel::Debug:
        return pf::log::Level::Debug;
    case TRLLogLevel::Info:
        return pf::log::Level::Info;
    case TRLLogLevel::Warning:
        return pf::log::Level::Warning;
    case TRLLogLevel::Error:
        return pf::log::Level::Error;
    }
    return pf::log::Level::Info;
}

int syslogPriority(TRLLogLevel level)
{
    switch (level) {
    case TRLLogLevel::Debug:
        return LOG_DEBUG;
    case TRLLogLevel::Info:
        return LOG_INFO;
    case TRLLogLevel::Warning:
        return LOG_WARNING;
    case TRLLogLevel::Error:
        return LOG_ERR;
    }
    return LOG_INFO;
}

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
    if ((level == TRLLogLevel::Debug || level == TRLLogLevel::Info) && !TRLLogDebugMode())
        return;
    const std::string line = format(text, arguments);
    const char *name = category ? category : "";
    {
        std::lock_guard lock(captureMutex());
        if (const TRLLogCapture &capture = currentCapture()) {
            capture(level, name, line);
            return;
        }
    }
    pf::log::write(platformLevel(level), name, "%s", line.c_str());
    if (syslogNeeded()) {
        if (*name)
            ::syslog(LOG_USER | syslogPriority(level), "[%s] %s", name, line.c_str());
        else
            ::syslog(LOG_USER | syslogPriority(level), "%s", line.c_str());
    }
}

void TRLLog(TRLLogLevel level, const char *category, const char *text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    TRLLogV(level, category, text, arguments);
    va_end(arguments);
}
