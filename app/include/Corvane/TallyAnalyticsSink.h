#pragma once

#include <Corvane/AnalyticsSink.h>

// Sends the program's events to the analytics kit. startKits() registers
// the crash and analytics kits' classes, takes the named kit classes that
// are present and starts the SDK with them (the crash kit then records this
// run's crashes and sends earlier runs' reports); when the SDK refuses to
// start (no usable "Trellis" configuration) it logs why and the program
// runs on without it, its events then going nowhere.
class TallyAnalyticsSink : public AnalyticsSink
{
public:
    void startKits(const std::vector<std::string> &kits) override;
    void logCustomEvent(const std::string &name, const Attributes &attributes) override;
    void logContentView(const std::string &name, const std::string &contentType,
                        const std::string &contentId, const Attributes &attributes) override;
};
