#pragma once

#include "pf/testing/SystemLocale.h"

namespace pf::testing {

// Turkish letter cases: "i" goes up to "İ" and "I" down to "ı", so the
// C library's toupper('i') and tolower('I') change nothing.
class TurkishCaseLocale : public SystemLocale
{
public:
    TurkishCaseLocale() : SystemLocale("tr_TR", LC_CTYPE_MASK) { }
};

} // namespace pf::testing
