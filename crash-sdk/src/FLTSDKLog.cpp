/*
 * Writes the library's own log lines to a file with a small formatter in place of printf. A
 * message is first checked against the level and mute setting in the shared context, then
 * formatted into a stack buffer and sent with a single write(). The log file is opened by the
 * first message that needs it, and its descriptor is kept in the context for all threads. Context,
 * descriptor and settings are read with atomic operations, so logging takes no lock.
 */
#include "Faultline/FLTSDKLog.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTFile.h"

#include <cstdarg>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned long kLineCapacity = 1024;

enum class Width { Char, Short, Int, Long, LongLong, Size };

struct Output
{
    char *buffer;
    unsigned long size;
    unsigned long length = 0;

    void put(char c)
    {
        // Keeps one byte free for the terminator and silently drops what does not fit. With a size
        // of 4 three characters are stored, and with a size of 0 none.
        if (length + 1 < size)
            buffer[length++] = c;
    }
    void put(const char *text)
    {
        while (*text)
            put(*text++);
    }
};

// Types narrower than int are promoted when passed through "...", so they must be fetched as
// int-sized values and cut down afterwards. For example, 300 printed with %hhu gives 44.
uint64_t unsignedArgument(Width width, va_list &arguments)
{
    switch (width) {
    case Width::Char:
        return static_cast<unsigned char>(va_arg(arguments, unsigned int));
    case Width::Short:
        return static_cast<unsigned short>(va_arg(arguments, unsigned int));
    case Width::Int:
        return va_arg(arguments, unsigned int);
    case Width::Long:
        return va_arg(arguments, unsigned long);
    case Width::LongLong:
        return va_arg(arguments, unsigned long long);
    case Width::Size:
        return va_arg(arguments, size_t);
    }
    return 0;
}

int64_t signedArgument(Width width, va_list &arguments)
{
    switch (width) {
    case Width::Char:
        // The cut also restores the sign of the narrow type: 200 printed with %hhd gives -56.
        return static_cast<signed char>(va_arg(arguments, int));
    case Width::Short:
        return static_cast<short>(va_arg(arguments, int));
    case Width::Int:
        return va_arg(arguments, int);
    case Width::Long:
        return va_arg(arguments, long);
    case Width::LongLong:
        return va_arg(arguments, long long);
    case Width::Size:
        return va_arg(arguments, ssize_t);
    }
    return 0;
}

void putNumber(Output &out, uint64_t magnitude, bool negative, bool hex, bool zeroPad,
               unsigned width)
{
    // The largest 64-bit value has 20 decimal digits.
    char digits[21];
    const unsigned long count = FLTFormatUInt64(digits, magnitude, hex);
    if (negative)
        out.put('-');
    // The sign counts towards the width and comes before the zeros: -5 with "%04d" starts at 2,
    // adds two zeros and gives "-005".
    for (unsigned long pad = count + (negative ? 1 : 0); pad < width; ++pad)
        out.put(zeroPad ? '0' : ' ');
    for (unsigned long i = 0; i < count; ++i)
        out.put(digits[i]);
}

} // namespace

// Returns the number of characters stored, not the number the full text would have needed as
// snprintf does, so the result is a valid index into a buffer of non-zero size.
unsigned long FLTSDKLogFormat(char *buffer, unsigned long size, const char *format,
                              va_list arguments)
{
    Output out {buffer, size};
    va_list args;
    // Works on a copy, so the caller's argument list is not advanced.
    va_copy(args, arguments);
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        const char *start = p++;
        bool zeroPad = false;
        unsigned width = 0;
        if (*p == '0') {
            zeroPad = true;
            ++p;
        }
        while (*p >= '1' && *p <= '9' && width < 64) // a small, bounded width
            width = width * 10 + static_cast<unsigned>(*p++ - '0');
        while (*p >= '0' && *p <= '9')
            ++p;
        Width length = Width::Int;
        if (p[0] == 'h' && p[1] == 'h') {
            length = Width::Char;
            p += 2;
        } else if (p[0] == 'h') {
            length = Width::Short;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Width::LongLong;
            p += 2;
        } else if (p[0] == 'l') {
            length = Width::Long;
            ++p;
        } else if (p[0] == 'z') {
            length = Width::Size;
            ++p;
        }
        // True when nothing stood between the percent sign and the letter. %p, %s, %c and %% are
        // handled only in that form, so "%5s" is printed literally.
        const bool plain = p == start + 1;
        switch (*p) {
        case 'd':
        case 'i': {
            const int64_t value = signedArgument(length, args);
            // Negating after the conversion to unsigned avoids overflow for the smallest value,
            // whose magnitude 9223372036854775808 does not fit in int64_t.
            putNumber(out, value < 0 ? 0 - static_cast<uint64_t>(value) : value, value < 0, false,
                      zeroPad, width);
            continue;
        }
        case 'u':
            putNumber(out, unsignedArgument(length, args), false, false, zeroPad, width);
            continue;
        case 'x':
            putNumber(out, unsignedArgument(length, args), false, true, zeroPad, width);
            continue;
        case 'p':
            if (plain) {
                out.put("0x");
                putNumber(out, reinterpret_cast<uintptr_t>(va_arg(args, void *)), false, true,
                          false, 0);
                continue;
            }
            break;
        case 's':
            if (plain) {
                const char *text = va_arg(args, const char *);
                out.put(text ? text : "(null)");
                continue;
            }
            break;
        case 'c':
            if (plain) {
                out.put(static_cast<char>(va_arg(args, int)));
                continue;
            }
            break;
        case '%':
            if (plain) {
                out.put('%');
                continue;
            }
            break;
        default:
            break;
        }
        // Anything else is written as it stands and takes no argument.
        for (const char *c = start; c <= p && *c; ++c)
            out.put(*c);
        // The format ended inside a conversion; the loop's ++p would otherwise step past the
        // terminator.
        if (!*p)
            break;
    }
    va_end(args);
    if (size > 0)
        buffer[out.length] = '\0';
    return out.length;
}

bool FLTSDKLogWants(int level)
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    // Comparing with 4096 rejects a null path and also small values that cannot be a real pointer.
    if (!context || !context->writable || reinterpret_cast<uintptr_t>(context->sdkLogPath) < 4096)
        return false;
    FLTWritableContext *writable = context->writable;
    if ((level & FLTSDKLogFrameTrace)
        && __atomic_load_n(&writable->frameTraceMuted, __ATOMIC_RELAXED))
        return false;
    // The frame-trace bit is a flag added to the level, so it is masked out before comparing; left
    // in, it would distort the result.
    return (level & ~FLTSDKLogFrameTrace)
        >= __atomic_load_n(&writable->minimumLogLevel, __ATOMIC_RELAXED);
}

void FLTSDKLog(int level, const char *format, ...)
{
    if (!FLTSDKLogWants(level))
        return;
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    FLTWritableContext *writable = context->writable;
    int fd = __atomic_load_n(&writable->sdkLogFd, __ATOMIC_ACQUIRE);
    if (fd < 0) {
        // O_APPEND puts each write at the current end of the file, even with several writers. If
        // opening fails this message is dropped, and the next one tries again.
        const int opened
            = open(context->sdkLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (opened < 0)
            return;
        int expected = -1;
        // Several threads may open the file at once. The first to replace -1 has its descriptor
        // kept; a loser closes its own and takes the winner's, which the failed exchange has left
        // in expected, so no descriptor leaks.
        if (__atomic_compare_exchange_n(&writable->sdkLogFd, &expected, opened, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            fd = opened;
        } else {
            close(opened);
            fd = expected;
        }
    }

    char line[kLineCapacity];
    va_list arguments;
    va_start(arguments, format);
    // The formatter gets 1023 bytes and so stores at most 1022 characters, which leaves room for
    // the newline even after a cut.
    unsigned long length = FLTSDKLogFormat(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    // The line goes out in one call, so that lines from other threads do not land in the middle of
    // it. A failed write is ignored, as there is nowhere to report it.
    ssize_t ignored = write(fd, line, length);
    (void)ignored;
}

void FLTSDKLogMuteFrameTrace(bool muted)
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    // Without a context the request has no effect and is not remembered.
    if (context && context->writable)
        __atomic_store_n(&context->writable->frameTraceMuted, muted ? 1 : 0, __ATOMIC_RELAXED);
}
