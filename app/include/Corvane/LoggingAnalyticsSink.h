#pragma once

#include <Corvane/AnalyticsSink.h>

// Writes each event as one line to the logging category
// "corvane.analytics" (off by default).
class LoggingAnalyticsSink : public AnalyticsSink
{
public:
    void startKits(const std::vector<std::string> &kits) override;
    void logCustomEvent(const std::string &name, const Attributes &attributes) override;
    void logContentView(const std::string &name, const std::string &contentType,
                        const std::string &contentId, const Attributes &attributes) override;
};
