#pragma once

#include <cstdarg>
#include <functional>
#include <string_view>

// The kit's own log lines ("[Trellis] ...", "[Faultline] ...", ...), written
// outside crash time; crash-time code writes sdk.log instead.
//
// A line goes through the platform log like every other line of the
// program (the journal, or standard error where there is none), so it is
// seen wherever the program's lines are. On a machine without a journal
// whose system log is a syslog daemon, the line is also handed to
// syslog(3): the kit's lines belong in the system log. This file's source
// is the one place of the program that calls syslog(3).
//
// Progress lines (Debug and Info) are written only in the kit's debug
// mode; warnings and errors always.
//
// A capture, once set, receives every line that would be written instead
// of both destinations: tests read the kit's lines through it.
//
// Every function may be called from any thread; a line is delivered whole.

enum class TRLLogLevel { Debug, Info, Warning, Error };

using TRLLogCapture
    = std::function<void(TRLLogLevel level, std::string_view category, std::string_view text)>;

// An empty capture restores the default destinations.
void TRLLogSetCapture(TRLLogCapture capture);
void TRLLogSetDebugMode(bool enabled);
bool TRLLogDebugMode();

// `category` is the line's prefix without brackets ("Trellis").
void TRLLog(TRLLogLevel level, const char *category, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void TRLLogV(TRLLogLevel level, const char *category, const char *format, va_list arguments)
    __attribute__((format(printf, 3, 0)));
