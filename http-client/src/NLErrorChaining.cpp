/*
 * Joins two errors into one chain and searches a chain from the outer error inwards. An error that
 * already has an underlying one is returned as it is, so its own cause is kept and the second
 * error is dropped.
 */
#include "Kestrane/NLErrorChaining.h"

pf::OptError NLErrorWithUnderlyingError(const pf::OptError &error,
                                        const pf::OptError &underlyingError)
{
    if (!error)
        return underlyingError;
    if (!underlyingError || error->underlyingError())
        return error;
    return error->withUnderlyingError(*underlyingError);
}

bool NLErrorOrUnderlyingErrorHasCodeInDomain(const pf::OptError &error, long code,
                                             std::string_view domain)
{
    for (const pf::Error *current = error ? &*error : nullptr; current;
         current = current->underlyingError()) {
        if (current->domain() == domain && current->code() == code)
            return true;
    }
    return false;
}
