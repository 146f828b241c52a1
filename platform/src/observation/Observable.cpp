/*
 * Gives an object observable keys by forwarding to a registry that it shares ownership of. Changes
 * are announced in pairs, `willChangeValueForKey()` before and `didChangeValueForKey()` after, on
 * the same thread. Observers are held either by a returned token or under an observer pointer that
 * is later passed to `removeObserver()`.
 */
#include "pf/Observable.h"

#include "ObservationRegistry.h"

namespace pf {

Observable::Observable() : m_registry(std::make_shared<ObservationRegistry>(this))
{ }

Observable::~Observable()
{
    // Announcements under way may keep the registry alive longer than this object, so it is told
    // to forget its owner and end all registrations.
    m_registry->close();
}

ObservationToken Observable::addObserver(const std::string &keyPath, ObservingOptions options,
                                         void *context, ObservationCallback callback)
{
    auto registration
        = m_registry->add(keyPath, options, context, nullptr, std::move(callback), false);
    // Sent only once the registration is listed, so no change falls between the two; a change on
    // another thread may therefore be heard before the initial notice.
    if (hasOption(options, ObservingOptionInitial))
        m_registry->sendInitialNotice(registration);
    return ObservationToken(m_registry, std::move(registration));
}

ObservationToken Observable::addObserver(const std::vector<std::string> &keyPaths,
                                         ObservationCallback callback)
{
    return ObservationToken(m_registry, m_registry->add(keyPaths, std::move(callback)));
}

void Observable::addObserver(const void *observer, const std::string &keyPath,
                             ObservingOptions options, void *context, ObservationCallback callback)
{
    auto registration
        = m_registry->add(keyPath, options, context, observer, std::move(callback), false);
    if (hasOption(options, ObservingOptionInitial))
        m_registry->sendInitialNotice(registration);
}

bool Observable::removeObserver(const void *observer, const std::string &keyPath)
{
    // No context given means any context matches, whereas the overload below treats a null context
    // as a value to compare.
    return m_registry->removeObserver(observer, keyPath, std::nullopt);
}

bool Observable::removeObserver(const void *observer, const std::string &keyPath, void *context)
{
    return m_registry->removeObserver(observer, keyPath, context);
}

void Observable::willChangeValueForKey(const std::string &key)
{
    m_registry->willChange(key);
}

void Observable::didChangeValueForKey(const std::string &key)
{
    m_registry->didChange(key);
}

std::any Observable::valueForKey(const std::string &key) const
{
    return m_registry->valueForKey(key);
}

ObservationToken Observable::addTrailingObserver(const std::string &keyPath,
                                                 ObservationCallback callback)
{
    auto registration = m_registry->add(keyPath, ObservingOptionNone, nullptr, nullptr,
                                        std::move(callback), true);
    return ObservationToken(m_registry, std::move(registration));
}

void Observable::setValueGetter(const std::string &key, ValueGetter getter)
{
    m_registry->setValueGetter(key, std::move(getter));
}

void Observable::setValueReaders(const ValueReaders &readers)
{
    // Passed on by address and not copied, so the table must stay valid while this object lives.
    m_registry->setValueReaders(&readers);
}

void Observable::setKeyDependencies(const std::string &key, std::vector<std::string> affectingKeys)
{
    m_registry->setKeyDependencies(key, affectingKeys);
}

} // namespace pf
