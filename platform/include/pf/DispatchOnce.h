#pragma once

#include "pf/PlatformExport.h"

#include <mutex>
#include <utility>

namespace pf {

// Runs a function exactly once, however many threads get there at the same
// time; the others wait until it has run. Meant for function-local statics:
//
//     static pf::DispatchOnce once;
//     once([] { ... });
class PF_EXPORT DispatchOnce
{
public:
    template<typename Function>
    void operator()(Function &&function)
    {
        std::call_once(m_flag, std::forward<Function>(function));
    }

private:
    std::once_flag m_flag;
};

} // namespace pf
