#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Error.h>

#include <string_view>

// The error with the underlying error put under it: the underlying error
// when there is no error; the error unchanged when there is no underlying
// error or it already has one of its own.
KESTRANE_EXPORT pf::OptError NLErrorWithUnderlyingError(const pf::OptError &error,
                                                        const pf::OptError &underlyingError);

// Whether the error, or the error under it and so on down its chain, has
// this code in this domain.
KESTRANE_EXPORT bool NLErrorOrUnderlyingErrorHasCodeInDomain(const pf::OptError &error, long code,
                                                             std::string_view domain);
