/*
 * Holds the process-wide Wi-Fi provider, picks a default interface and passes events on to one
 * delegate. Monitoring the first event type opens the event connection and stopping the last one
 * closes it, through hooks that a subclass overrides. m_mutex guards the delegate and the set of
 * monitored types; it is released before a hook or the delegate is called, so either may call back
 * into this class.
 */
#include "pf/WiFiProvider.h"

#include "Nl80211WiFiProvider.h"
#include "pf/WiFiEventDelegate.h"
#include "pf/WiFiInterface.h"

namespace pf {

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<WiFiProvider> g_shared;

} // namespace

WiFiProvider::~WiFiProvider() = default;

// Created on first use under the lock, so simultaneous first callers get the same provider.
std::shared_ptr<WiFiProvider> WiFiProvider::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = Nl80211WiFiProvider::create();
    return g_shared;
}

// Passing null makes the next shared() create a new nl80211 provider. Whoever holds the old one
// keeps it.
void WiFiProvider::setShared(std::shared_ptr<WiFiProvider> provider)
{
    std::lock_guard lock(g_sharedMutex);
    g_shared = std::move(provider);
}

// The first station interface wins. With "ap0" as an access point and "wlan0" as a station, the
// result is "wlan0"; with "ap0" alone it is "ap0". Interfaces whose mode cannot be read are passed
// over, and null means none was left.
std::shared_ptr<WiFiInterface> WiFiProvider::defaultInterface()
{
    std::optional<std::string> first;
    for (const std::string &name : interfaceNames()) {
        const auto mode = readInterfaceMode(name);
        if (!mode)
            continue;
        if (*mode == WiFiInterfaceMode::Station)
            return interfaceWithName(name);
        if (!first)
            first = name;
    }
    return first ? interfaceWithName(*first) : nullptr;
}

// Fallback that pays for a full read; a subclass can override it with something cheaper.
std::optional<WiFiInterfaceMode> WiFiProvider::readInterfaceMode(const std::string &name)
{
    if (const auto state = readInterface(name))
        return state->interfaceMode;
    return std::nullopt;
}

std::shared_ptr<WiFiInterface> WiFiProvider::interfaceWithName(const std::string &name)
{
    // shared_from_this() throws unless a shared_ptr already owns the provider. The name is not
    // checked for existence.
    return std::make_shared<WiFiInterface>(shared_from_this(), name);
}

// Only a weak reference is taken: the caller keeps the delegate alive, and events are dropped once
// it is gone.
void WiFiProvider::setDelegate(std::weak_ptr<WiFiEventDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = std::move(delegate);
}

std::weak_ptr<WiFiEventDelegate> WiFiProvider::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

OptError WiFiProvider::startMonitoring(WiFiEventType type)
{
    std::unique_lock lock(m_mutex);
    if (m_monitored.count(type))
        return std::nullopt;
    if (m_monitored.empty()) {
        lock.unlock();
        if (OptError error = openEventConnection())
            return error;
        lock.lock();
    }
    // Recorded only once the connection is open, so a failed opening leaves the type unmonitored
    // and a later call tries again.
    m_monitored.insert(type);
    return std::nullopt;
}

void WiFiProvider::stopMonitoring(WiFiEventType type)
{
    std::unique_lock lock(m_mutex);
    // Closes only when this call removed the last type; stopping one that was not monitored does
    // nothing.
    if (m_monitored.erase(type) == 0 || !m_monitored.empty())
        return;
    lock.unlock();
    closeEventConnection();
}

void WiFiProvider::stopMonitoringAll()
{
    std::unique_lock lock(m_mutex);
    if (m_monitored.empty())
        return;
    m_monitored.clear();
    lock.unlock();
    closeEventConnection();
}

bool WiFiProvider::isMonitoring(WiFiEventType type) const
{
    std::lock_guard lock(m_mutex);
    return m_monitored.count(type) != 0;
}

void WiFiProvider::deliver(WiFiEventType type, const std::string &interfaceName)
{
    if (!isMonitoring(type))
        return;
    // The strong reference keeps the delegate alive until its method returns.
    const auto target = delegate().lock();
    if (!target)
        return;
    switch (type) {
    case WiFiEventType::PowerDidChange:
        target->powerStateDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    case WiFiEventType::SsidDidChange:
        target->ssidDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    case WiFiEventType::BssidDidChange:
        target->bssidDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    case WiFiEventType::CountryCodeDidChange:
        target->countryCodeDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    case WiFiEventType::LinkDidChange:
        target->linkDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    case WiFiEventType::ModeDidChange:
        target->modeDidChangeForWiFiInterfaceWithName(interfaceName);
        break;
    }
}

void WiFiProvider::deliverConnectionInterrupted()
{
    std::unique_lock lock(m_mutex);
    const bool monitoring = !m_monitored.empty();
    // delegate() takes the same non-recursive mutex, so it has to be released first.
    lock.unlock();
    if (const auto target = delegate().lock(); target && monitoring)
        target->clientConnectionInterrupted();
}

void WiFiProvider::deliverConnectionInvalidated()
{
    // The connection is gone: nothing is monitored any more, and a later
    // startMonitoring() opens a new one.
    std::unique_lock lock(m_mutex);
    // Noted before the set is cleared; afterwards it would be false and the delegate would not be
    // told.
    const bool monitoring = !m_monitored.empty();
    m_monitored.clear();
    lock.unlock();
    if (const auto target = delegate().lock(); target && monitoring)
        target->clientConnectionInvalidated();
}

} // namespace pf
