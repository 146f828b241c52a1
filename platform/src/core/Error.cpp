/*
 * Builds error values whose contents sit in an Impl shared between copies. The methods that add
 * something clone the Impl, change the clone and return a copy that points at it, so errors
 * already handed out stay as they were. Equality compares contents when the Impls differ.
 */
#include "pf/Error.h"

#include "pf/Strings.h"

#include <cstring>

namespace pf {

Error::Error(std::string domain, long code, Dictionary userInfo)
    : m_impl(
        std::make_shared<Impl>(Impl {std::move(domain), code, std::move(userInfo), nullptr, {}}))
{ }

Error Error::posix(int errnoValue, const std::string &context)
{
    // With a context of "open", ENOENT reads "open: No such file or directory" on Linux.
    std::string text = std::strerror(errnoValue);
    if (!context.empty())
        text = context + ": " + text;
    return Error(kPOSIXErrorDomain, errnoValue, {{kLocalizedDescriptionKey, text}});
}

std::string Error::localizedDescription() const
{
    if (auto description = m_impl->userInfo.get(kLocalizedDescriptionKey).stringIf())
        return *description;
    // Reached when the description is absent or not a string; domain "net" with code 7 ends in
    // "(net error 7.)".
    return str::format("The operation couldn't be completed. (%s error %ld.)",
                       m_impl->domain.c_str(), m_impl->code);
}

std::optional<std::string> Error::localizedFailureReason() const
{
    if (auto reason = m_impl->userInfo.get(kLocalizedFailureReasonErrorKey).stringIf())
        return *reason;
    return std::nullopt;
}

Error Error::withUnderlyingError(const Error &underlying) const
{
    Error copy = *this;
    auto impl = std::make_shared<Impl>(*m_impl);
    impl->underlying = std::make_shared<const Error>(underlying);
    copy.m_impl = std::move(impl);
    return copy;
}

Error Error::withUserInfoValue(const std::string &key, Value value) const
{
    Error copy = *this;
    auto impl = std::make_shared<Impl>(*m_impl);
    impl->userInfo.set(key, std::move(value));
    copy.m_impl = std::move(impl);
    return copy;
}

Error Error::withUserInfoObject(const std::string &key, std::any object) const
{
    Error copy = *this;
    auto impl = std::make_shared<Impl>(*m_impl);
    impl->objects[key] = std::move(object);
    copy.m_impl = std::move(impl);
    return copy;
}

// The pointer leads into the shared Impl, so it is good only while some Error still holds that
// Impl.
const std::any *Error::userInfoObject(const std::string &key) const
{
    const auto it = m_impl->objects.find(key);
    return it == m_impl->objects.end() ? nullptr : &it->second;
}

bool Error::operator==(const Error &other) const
{
    if (m_impl == other.m_impl)
        return true;
    // Either both lack an underlying error or both have equal ones, which follows the chain down
    // recursively.
    const bool sameUnderlying = (!m_impl->underlying && !other.m_impl->underlying)
        || (m_impl->underlying && other.m_impl->underlying
            && *m_impl->underlying == *other.m_impl->underlying);
    // std::any has no equality, so attached objects count by their keys alone. Equal sizes plus
    // every key found means the same set of keys.
    const auto sameObjectKeys = [&] {
        if (m_impl->objects.size() != other.m_impl->objects.size())
            return false;
        for (const auto &[key, object] : m_impl->objects) {
            if (!other.m_impl->objects.contains(key))
                return false;
        }
        return true;
    };
    return m_impl->domain == other.m_impl->domain && m_impl->code == other.m_impl->code
        && m_impl->userInfo == other.m_impl->userInfo && sameUnderlying && sameObjectKeys();
}

} // namespace pf
