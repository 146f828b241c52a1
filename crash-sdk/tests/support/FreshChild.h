#pragma once

#include "pf/ChildProcessResult.h"

#include <map>
#include <string>

// The SDK core, the kits and the crash context are made once per process,
// so tests of a start run one test of a "...Fresh" suite in a child process
// of their own: this test program again, filtered to that test, with HOME
// and the XDG directories in a temporary tree the parent owns, the settings
// endpoints of the parent's environment removed and `childMarker` set (the
// child tests skip without it). Bounded at 30 s.
struct FreshChildRun
{
    pf::ChildProcessResult result;
    // Standard output, then standard error.
    std::string output;
    bool exitedWithZero = false;
    // Exited with 0 after the one test passed.
    bool passed = false;
    // What the child printed as "@@ name=value" lines, by name.
    std::map<std::string, std::string> values;
};

FreshChildRun runFreshChild(const std::string &suiteAndTest, const std::string &root,
                            const char *childMarker,
                            const std::map<std::string, std::string> &extraEnvironment = {});
