#include "pf/testing/ChildLifetime.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

namespace pf::testing {

void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the request was made.
    if (::getppid() != parent)
        ::_exit(0);
}

} // namespace pf::testing
