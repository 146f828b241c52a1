#pragma once

#include "pf/PlatformExport.h"

#include "pf/Value.h"

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace pf {

// Standard error domains and user-info keys, spelled as stored keys and
// identifiers expect them.
inline constexpr const char *kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char *kCocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr const char *kURLErrorDomain = "NSURLErrorDomain";
inline constexpr const char *kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char *kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
inline constexpr const char *kLocalizedRecoverySuggestionErrorKey = "NSLocalizedRecoverySuggestion";
inline constexpr const char *kUnderlyingErrorKey = "NSUnderlyingError";
inline constexpr const char *kURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr const char *kURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";
inline constexpr const char *kFilePathErrorKey = "NSFilePath";

// An error value: domain, code and user info. Errors cross module
// boundaries as values; nothing in the platform layer throws them.
class PF_EXPORT Error
{
public:
    Error(std::string domain, long code, Dictionary userInfo = {});

    // An error in the POSIX domain for an errno value, described by strerror.
    static Error posix(int errnoValue, const std::string &context = {});

    const std::string &domain() const { return m_impl->domain; }
    long code() const { return m_impl->code; }
    const Dictionary &userInfo() const { return m_impl->userInfo; }

    // The description in the user info, or the platform's generic text
    // "The operation couldn't be completed. (DOMAIN error CODE.)".
    std::string localizedDescription() const;
    std::optional<std::string> localizedFailureReason() const;

    // The error this one wraps (kUnderlyingErrorKey), if any.
    const Error *underlyingError() const { return m_impl->underlying.get(); }
    Error withUnderlyingError(const Error &underlying) const;
    Error withUserInfoValue(const std::string &key, Value value) const;

    // User-info entries that are objects rather than values (a response, a
    // trust), kept beside the value entries. Equality compares their keys
    // only.
    Error withUserInfoObject(const std::string &key, std::any object) const;
    // The object under the key; nullptr when there is none.
    const std::any *userInfoObject(const std::string &key) const;
    template<typename T>
    const T *userInfoObjectIf(const std::string &key) const
    {
        const std::any *object = userInfoObject(key);
        return object ? std::any_cast<T>(object) : nullptr;
    }

    bool operator==(const Error &other) const;

private:
    struct Impl
    {
        std::string domain;
        long code = 0;
        Dictionary userInfo;
        std::shared_ptr<const Error> underlying;
        std::map<std::string, std::any, std::less<>> objects;
    };
    std::shared_ptr<const Impl> m_impl;
};

// An optional error, for results that may or may not carry one.
using OptError = std::optional<Error>;

} // namespace pf
