/*
 * Reads the system clock as fractional seconds since 1970 and makes a Date of them.
 */
#include "pf/Date.h"

#include <chrono>

namespace pf {

Date Date::now()
{
    using namespace std::chrono;
    const double since1970 = duration<double>(system_clock::now().time_since_epoch()).count();
    return fromTimeIntervalSince1970(since1970);
}

} // namespace pf
