#pragma once

#include <atomic>
#include <string>

// The analytics kit's progress log: lines "[Tally] ..." and
// "[Tally:<label>] ...", written only in debug mode (set from the SDK's
// debug flag when the kit starts). Attribute refusals do not come here:
// they are always written (TLYAttributeDictionary). Safe from any thread.
class TLYLogger
{
public:
    static TLYLogger &sharedLogger();

    void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void logWithLabel(const char *label, const char *format, ...)
        __attribute__((format(printf, 3, 4)));

    bool debugMode() const { return m_debugMode.load(std::memory_order_relaxed); }
    void setDebugMode(bool debugMode) { m_debugMode.store(debugMode, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_debugMode {false};
};
