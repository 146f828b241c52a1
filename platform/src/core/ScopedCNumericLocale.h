#pragma once

#include <locale.h>

namespace pf::detail {

// Numbers are written and read with the C locale's decimal point: a program
// that adopts the user's locale (Qt does) must still write "0.123", not
// "0,123", into CSV rows, stored texts and files other readers understand.
// The "C" numeric locale is in force for this thread while an object of
// this class lives.
class ScopedCNumericLocale
{
public:
    ScopedCNumericLocale() : m_previous(uselocale(cNumericLocale())) { }
    ~ScopedCNumericLocale() { uselocale(m_previous); }
    ScopedCNumericLocale(const ScopedCNumericLocale &) = delete;
    ScopedCNumericLocale &operator=(const ScopedCNumericLocale &) = delete;

private:
    static locale_t cNumericLocale()
    {
        static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        return locale;
    }

    locale_t m_previous;
};

} // namespace pf::detail
