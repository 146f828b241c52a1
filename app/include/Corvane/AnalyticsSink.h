#pragma once

#include <pf/Value.h>

#include <memory>
#include <string>
#include <vector>

// Where the program's usage events go. main() sets the sink; until the
// analytics kit is built in, the default one writes the events to the Qt
// logging category "corvane.analytics", which is off unless enabled
// (QT_LOGGING_RULES="corvane.analytics.info=true"). Attribute values are
// texts or numbers. Main thread only.
class AnalyticsSink
{
public:
    using Attributes = pf::Dictionary;

    virtual ~AnalyticsSink();

    // Starts the crash-reporting and analytics kits, named in order.
    virtual void startKits(const std::vector<std::string> &kits) = 0;
    virtual void logCustomEvent(const std::string &name, const Attributes &attributes) = 0;
    virtual void logContentView(const std::string &name, const std::string &contentType,
                                const std::string &contentId, const Attributes &attributes)
        = 0;

    // The sink in use; never null.
    static AnalyticsSink &shared();
    // Null puts the logging sink back.
    static void setShared(std::shared_ptr<AnalyticsSink> sink);
};
