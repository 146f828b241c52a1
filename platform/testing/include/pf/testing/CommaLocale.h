#pragma once

#include "pf/testing/SystemLocale.h"

namespace pf::testing {

// Numbers with a decimal comma.
class CommaLocale : public SystemLocale
{
public:
    CommaLocale() : SystemLocale("de_DE", LC_NUMERIC_MASK) { }
};

} // namespace pf::testing
