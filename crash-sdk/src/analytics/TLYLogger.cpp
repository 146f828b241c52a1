/*
 * Passes printf-style messages to the core log while debug mode is on, through one shared logger.
 */
#include "Tally/TLYLogger.h"

#include "Trellis/TRLLog.h"

#include <cstdarg>
#include <string>

namespace {

constexpr const char *kCategory = "Tally";

} // namespace

TLYLogger &TLYLogger::sharedLogger()
{
    static TLYLogger logger;
    return logger;
}

void TLYLogger::log(const char *format, ...)
{
    if (!debugMode())
        return;
    va_list arguments;
    va_start(arguments, format);
    // Written at warning level: this logger's own flag decides, not the
    // core's progress filter.
    TRLLogV(TRLLogLevel::Warning, kCategory, format, arguments);
    va_end(arguments);
}

// The label becomes part of the category: "WriteOperation" is logged under "Tally:WriteOperation".
// The category string is a local that has to live until the log call returns.
void TLYLogger::logWithLabel(const char *label, const char *format, ...)
{
    if (!debugMode())
        return;
    const std::string category = std::string(kCategory) + ":" + label;
    va_list arguments;
    va_start(arguments, format);
    TRLLogV(TRLLogLevel::Warning, category.c_str(), format, arguments);
    va_end(arguments);
}
