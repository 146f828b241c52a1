#pragma once

#include "pf/PlatformExport.h"

#include "pf/Data.h"
#include "pf/Error.h"

namespace pf {

// What one run of a child process left behind.
struct PF_EXPORT ChildProcessResult
{
    // Set when the program could not be started (missing, not executable);
    // nothing else is filled in then.
    OptError error;
    // The program's exit code, when it exited by itself.
    int exitStatus = -1;
    // The signal that ended the program, or 0 when it exited by itself.
    int terminationSignal = 0;
    // The signal that ended it also wrote a core dump.
    bool coreDumped = false;
    // Ended because the run's time limit passed.
    bool timedOut = false;
    // Ended because terminate() was called.
    bool terminated = false;
    // Ended because an output reached the run's limit; that output holds
    // its first bytes up to the limit, the rest was read and let go.
    bool outputLimitReached = false;
    Data standardOutput;
    Data standardError;

    bool launched() const { return !error.has_value(); }
    bool exitedNormally() const { return launched() && terminationSignal == 0 && exitStatus >= 0; }
};

} // namespace pf
