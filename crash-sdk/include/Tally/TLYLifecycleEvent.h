#pragma once

#include "Tally/TLYEvent.h"

#include <map>
#include <memory>
#include <string>

// An event of the application's life: installed, launched, terminated,
// became (in)active. Those that change the foreground state, and the
// install, flush the current log.
class TLYLifecycleEvent : public TLYEvent
{
public:
    explicit TLYLifecycleEvent(std::string name);

    static std::shared_ptr<TLYLifecycleEvent> eventWithNotification(const std::string &name);
    static std::shared_ptr<TLYLifecycleEvent> installEvent();
    static std::shared_ptr<TLYLifecycleEvent> appLaunchedEvent();
    // Notification name to event name.
    static const std::map<std::string, std::string> &notificationNameMap();
    // "unknown-notification" for a name the map lacks.
    static std::string nameFromNotification(const std::string &notificationName);

    std::string name() const override { return m_name; }
    std::optional<pf::Dictionary> dictionaryRepresentation() const override;
    bool triggersFlush() const override;
    std::string description() const override;

private:
    std::string m_name;
};
