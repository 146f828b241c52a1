#pragma once

#include <pf/MemoryAdvice.h>

namespace dig {

// A big answer's text copy and its records are all written right after
// they are allocated: huge pages where the kernel gives them.
using pf::memory::adviseHugePages;

} // namespace dig
