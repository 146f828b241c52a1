#pragma once

// The crash kit's own diagnostic log, "sdk.log" in the current report
// directory. Safe in signal handlers: each line is built in a stack buffer
// and written with one write(2); nothing is allocated and no lock is taken.
//
// Conversions: %s (null writes "(null)"), %p ("0x" and lower-case hex),
// %c, %d %u %x with the length modifiers hh h l ll z, a zero-padded width
// ("%02x") and %%. Any other pair, "%f" among them, is written as its two
// characters and takes no argument.
//
// Lines are dropped while there is no crash context, and below the
// context's minimum level.
//
// The unwinder's per-frame trace (each call-frame instruction, each saved
// register read, each image looked up) goes through the Trace macros: it is
// written like any other line, except while a crash is being recorded. A
// record walks every thread's stack, and a line per instruction of every
// frame cost more write calls than the whole record; the trace is for
// diagnosing one walk, its failures stay on the plain macros.

enum FLTSDKLogLevel : int {
    FLTSDKLogLevelDebug = 1,
    FLTSDKLogLevelInfo = 2,
    FLTSDKLogLevelWarn = 3,
    FLTSDKLogLevelError = 4,
};

// Marks a line as per-frame trace (or-ed into the level).
constexpr int FLTSDKLogFrameTrace = 0x100;

void FLTSDKLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Mutes (or unmutes) the per-frame trace; the crash recorder mutes it while
// it records.
void FLTSDKLogMuteFrameTrace(bool muted);
// Whether a line at `level` would be written now.
bool FLTSDKLogWants(int level);

// Formats into `buffer` (always terminated when size > 0) and returns the
// length written; the engine behind FLTSDKLog, usable on its own.
unsigned long FLTSDKLogFormat(char *buffer, unsigned long size, const char *format,
                              __builtin_va_list arguments) __attribute__((format(printf, 3, 0)));

#define FLTSDKLOG_AT(level, word, format, ...)                                                     \
    FLTSDKLog(level, word " [%s:%d] " format, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define FLTSDKLogDebug(format, ...)                                                                \
    FLTSDKLOG_AT(FLTSDKLogLevelDebug, "DEBUG", format __VA_OPT__(, ) __VA_ARGS__)
#define FLTSDKLogInfo(format, ...)                                                                 \
    FLTSDKLOG_AT(FLTSDKLogLevelInfo, "INFO ", format __VA_OPT__(, ) __VA_ARGS__)
#define FLTSDKLogWarn(format, ...)                                                                 \
    FLTSDKLOG_AT(FLTSDKLogLevelWarn, "WARN ", format __VA_OPT__(, ) __VA_ARGS__)
#define FLTSDKLogError(format, ...)                                                                \
    FLTSDKLOG_AT(FLTSDKLogLevelError, "ERROR", format __VA_OPT__(, ) __VA_ARGS__)

#define FLTSDKLogTraceDebug(format, ...)                                                           \
    FLTSDKLOG_AT(FLTSDKLogLevelDebug | FLTSDKLogFrameTrace, "DEBUG",                               \
                 format __VA_OPT__(, ) __VA_ARGS__)
#define FLTSDKLogTraceWarn(format, ...)                                                            \
    FLTSDKLOG_AT(FLTSDKLogLevelWarn | FLTSDKLogFrameTrace, "WARN ",                                \
                 format __VA_OPT__(, ) __VA_ARGS__)
