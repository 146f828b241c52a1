/*
 * Serves Wi-Fi interface states from a list in memory instead of from the system, and lets its
 * user raise events by hand. States are set, removed and read under one mutex, on the calling
 * thread. Events go another way: they are queued on the main run loop and delivered there,
 * provided that the event connection is open both when posted and when delivered. Changing an
 * interface posts no event by itself, so the user must set the state first and then post the
 * matching event.
 */
#include "pf/FakeWiFiProvider.h"

#include "pf/RunLoop.h"

#include <algorithm>

namespace pf {

std::shared_ptr<FakeWiFiProvider> FakeWiFiProvider::create()
{
    // The object has to be owned by a shared_ptr: postToMainLoop() uses weak_from_this(), which is
    // empty for any other object, and its work would then be dropped.
    return std::shared_ptr<FakeWiFiProvider>(new FakeWiFiProvider());
}

void FakeWiFiProvider::setInterface(const WiFiInterfaceState &state)
{
    std::lock_guard lock(m_stateMutex);
    // The name is the key. A known interface is overwritten whole and keeps its place in the list;
    // a new one goes to the end, which is the order interfaceNames() reports.
    auto it = std::find_if(m_interfaces.begin(), m_interfaces.end(),
                           [&](const WiFiInterfaceState &s) { return s.name == state.name; });
    if (it != m_interfaces.end())
        *it = state;
    else
        m_interfaces.push_back(state);
}

void FakeWiFiProvider::removeInterface(const std::string &name)
{
    std::lock_guard lock(m_stateMutex);
    std::erase_if(m_interfaces, [&](const WiFiInterfaceState &s) { return s.name == name; });
}

void FakeWiFiProvider::postEvent(WiFiEventType type, const std::string &interfaceName)
{
    postToMainLoop([type, interfaceName](FakeWiFiProvider &self) {
        // Checked again because the connection may have been closed between posting and delivery.
        if (self.m_connectionOpen)
            self.deliver(type, interfaceName);
    });
}

void FakeWiFiProvider::postConnectionInterrupted()
{
    postToMainLoop([](FakeWiFiProvider &self) {
        if (self.m_connectionOpen)
            self.deliverConnectionInterrupted();
    });
}

void FakeWiFiProvider::postConnectionInvalidated()
{
    postToMainLoop([](FakeWiFiProvider &self) {
        if (!self.m_connectionOpen)
            return;
        // Cleared before delivery, so that a connection reopened in response is not marked closed
        // again afterwards. A second invalidation already queued then finds the flag false and
        // does nothing, unless it was reopened.
        self.m_connectionOpen = false;
        self.deliverConnectionInvalidated();
    });
}

void FakeWiFiProvider::setEventConnectionError(OptError error)
{
    std::lock_guard lock(m_stateMutex);
    // Stays in force for every later open until replaced; an empty error lets opens succeed again.
    // A connection already open is not affected.
    m_connectionError = std::move(error);
}

std::vector<std::string> FakeWiFiProvider::interfaceNames()
{
    std::lock_guard lock(m_stateMutex);
    std::vector<std::string> names;
    for (const WiFiInterfaceState &state : m_interfaces)
        names.push_back(state.name);
    return names;
}

std::optional<WiFiInterfaceState> FakeWiFiProvider::readInterface(const std::string &name)
{
    // Counts every read, including those for names that are not in the list.
    ++m_readCount;
    std::lock_guard lock(m_stateMutex);
    for (const WiFiInterfaceState &state : m_interfaces) {
        if (state.name == name)
            return state;
    }
    return std::nullopt;
}

OptError FakeWiFiProvider::openEventConnection()
{
    std::lock_guard lock(m_stateMutex);
    if (m_connectionError)
        return m_connectionError;
    m_connectionOpen = true;
    return std::nullopt;
}

void FakeWiFiProvider::closeEventConnection()
{
    m_connectionOpen = false;
}

void FakeWiFiProvider::postToMainLoop(std::function<void(FakeWiFiProvider &)> work)
{
    // What happens while nobody listens is lost, as with the kernel's
    // event groups.
    if (!m_connectionOpen)
        return;
    // Held weakly so that queued work doesn't prolong the provider's life; if it is gone by then,
    // the work is skipped.
    std::weak_ptr<WiFiProvider> weakSelf = weak_from_this();
    RunLoop::main()->perform([weakSelf, work = std::move(work)] {
        if (const auto self = weakSelf.lock())
            work(static_cast<FakeWiFiProvider &>(*self));
    });
}

} // namespace pf
