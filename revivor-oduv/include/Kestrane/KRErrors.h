#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Error.h>

#include <optional>
#include <string>

// The library's own error domain and its exported error codes.
inline constexpr const char *KRKestraneErrorDomain = "KRKestraneErrorDomain";
inline constexpr long PingerInvalidHostNameError = 20090;
inline constexpr long IPInfoInvalidResponseError = 10070;
inline constexpr long RemoteServicesInvalidDomainError = 10090;
inline constexpr long RemoteServicesInvalidResponseError = 10091;

// Makes an error whose user info holds exactly one entry: the localized
// description, or "Generic error" when no description is given.
KESTRANE_EXPORT pf::Error errorWithDomain(const std::string &domain, long code,
                                          const std::optional<std::string> &description);
