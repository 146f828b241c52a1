#pragma once

#include <functional>
#include <string>
#include <vector>

// What the kit's benchmarks share: turns alternated between sides, child
// programs timed as whole processes, medians, and the resident-set peak.
namespace benchturns {

double median(std::vector<double> values);

// A "Vm...:" value of /proc/self/status in KiB; -1 when missing.
long statusKiB(const char *field);

// Resets VmHWM to the current resident set (/proc/self/clear_refs).
bool resetPeakResidentSet();

struct ChildRun
{
    bool ok = false; // started and exited with status 0
    double seconds = 0; // from spawn to exit
};

// Runs `argv` (looked up in PATH) with its standard output written to
// `stdoutPath` (created or truncated) and waits for it.
ChildRun runChild(const std::vector<std::string> &argv, const std::string &stdoutPath);

// Runs `argv` with its standard output to a temporary file and reads back
// the "key=value" lines it printed; empty when it failed.
std::vector<std::pair<std::string, double>> runChildValues(const std::vector<std::string> &argv);

// Calls `turn(side)` for every side in each of `turns` rounds, the first
// side of a round moving on by one each round, so that no side always runs
// first. Stops at the first call that returns false.
bool alternate(int turns, int sides, const std::function<bool(int side)> &turn);

} // namespace benchturns
