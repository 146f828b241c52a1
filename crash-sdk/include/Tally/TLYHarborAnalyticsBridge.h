#pragma once

#include "pf/Value.h"

#include <memory>
#include <string>
#include <vector>

class TLYEvent;
class TLYCustomEvent;
class TLYPredefinedEvent;
class TLYAttributeDictionary;
class TRLClass;

// Hands predefined and custom events to the external analytics class
// "HBRAnalytics" when the program carries one that answers
// "logInternalEventWithOrigin:name:parameters:" (origin "fab"), in its
// vocabulary: renamed events and keys, prices back in units, success as
// 1/0, sanitised names. Without the class it does nothing. Event queue only.
class TLYHarborAnalyticsBridge
{
public:
    static constexpr const char *kSelector = "logInternalEventWithOrigin:name:parameters:";

    // Looks the class up by name.
    TLYHarborAnalyticsBridge();
    explicit TLYHarborAnalyticsBridge(std::shared_ptr<TRLClass> harborAnalyticsClass);

    void logEvent(const TLYEvent &event);
    void logCustomEvent(const TLYCustomEvent &event);
    void logPredefinedEvent(const TLYPredefinedEvent &event);
    const std::shared_ptr<TRLClass> &harborAnalytics() const { return m_harborAnalytics; }

    static std::string harborEventNameForTallyEventName(const std::string &name,
                                                        const pf::Dictionary &predefinedAttributes);
    static bool shouldUseFailedEventName(const std::string &name,
                                         const pf::Dictionary &predefinedAttributes);
    static std::string failedEventName(const std::string &name);
    static pf::Dictionary harborEventParameters(const pf::Dictionary &predefinedAttributes,
                                                const pf::Dictionary &customAttributes,
                                                const std::string &harborEventName);
    static pf::Dictionary customParametersFromCustomAttributes(const pf::Dictionary &attributes);
    static pf::Dictionary predefinedParameters(const pf::Dictionary &predefinedAttributes,
                                               const std::string &harborEventName);
    static bool isFailableEvent(const std::string &name);
    static const std::vector<std::string> &harborReservedKeys();
    static std::string sanitizeKeyName(const std::string &name);
    static std::string sanitizeEventName(const std::string &name);
    static std::string sanitizeAttributeName(const std::string &name);

private:
    void send(const std::string &name, const pf::Dictionary &parameters) const;

    std::shared_ptr<TRLClass> m_harborAnalytics;
};
