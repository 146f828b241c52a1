/*
 * Builds a pf::Error; a missing description becomes "Generic error", while an empty one is kept.
 */
#include "Kestrane/KRErrors.h"

pf::Error errorWithDomain(const std::string &domain, long code,
                          const std::optional<std::string> &description)
{
    return pf::Error(domain, code,
                     {{pf::kLocalizedDescriptionKey, description.value_or("Generic error")}});
}
