/*
 * Represents application state changes as named events. The name comes from a platform
 * notification through a fixed table, or is set directly for installation and launch. That name
 * also decides whether the event asks for a flush, while the payload holds just the identifier.
 */
#include "Tally/TLYLifecycleEvent.h"

TLYLifecycleEvent::TLYLifecycleEvent(std::string name) : m_name(std::move(name))
{ }

std::shared_ptr<TLYLifecycleEvent>
TLYLifecycleEvent::eventWithNotification(const std::string &notificationName)
{
    return std::make_shared<TLYLifecycleEvent>(nameFromNotification(notificationName));
}

std::shared_ptr<TLYLifecycleEvent> TLYLifecycleEvent::installEvent()
{
    return std::make_shared<TLYLifecycleEvent>("app_installed");
}

std::shared_ptr<TLYLifecycleEvent> TLYLifecycleEvent::appLaunchedEvent()
{
    return std::make_shared<TLYLifecycleEvent>("app_launched");
}

const std::map<std::string, std::string> &TLYLifecycleEvent::notificationNameMap()
{
    static const std::map<std::string, std::string> map = {
        {"NSApplicationWillTerminateNotification", "app_terminated"},
        {"NSApplicationWillResignActiveNotification", "app_became_inactive"},
        {"NSApplicationDidBecomeActiveNotification", "app_became_active"},
    };
    return map;
}

// A notification missing from the table still yields an event, named "unknown-notification".
std::string TLYLifecycleEvent::nameFromNotification(const std::string &notificationName)
{
    const auto found = notificationNameMap().find(notificationName);
    return found == notificationNameMap().end() ? "unknown-notification" : found->second;
}

std::optional<pf::Dictionary> TLYLifecycleEvent::dictionaryRepresentation() const
{
    return pf::Dictionary {{"eventId", identifier()}};
}

// Compares the mapped names, so a renamed entry in the table has to be changed here too. Launch
// and termination don't trigger a flush.
bool TLYLifecycleEvent::triggersFlush() const
{
    return m_name == "app_became_inactive" || m_name == "app_became_active"
        || m_name == "app_installed";
}

std::string TLYLifecycleEvent::description() const
{
    return "<TLYLifecycleEvent: " + m_name + ">";
}
