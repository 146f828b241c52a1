#pragma once

#include <map>
#include <string>
#include <vector>

// The crashing side of the capture tests: the test program runs itself as
// a child ("CaptureChild.run") with the case in its environment. The child
// starts the kit (unless asked not to), starts named threads, prints what
// the parent checks as "@@ key=value" lines, and then crashes as the case
// says.

namespace crasher {

inline constexpr const char *kCaseVariable = "CRASHKIT_CAPTURE_CASE";
inline constexpr const char *kReportVariable = "CRASHKIT_CAPTURE_REPORT";
inline constexpr const char *kWithoutKitVariable = "CRASHKIT_CAPTURE_WITHOUT_KIT";
inline constexpr const char *kQueueLabel = "com.example.capture.queue";

// Names of the threads the crasher starts.
inline const std::vector<std::string> kThreadNames
    = {"crash-reader-1", "crash-reader-2", "crash-spinner", "crash-sleeper", "crash-queue"};

// Runs the case named in the environment; returns only when it did not
// crash.
int runChild();

struct ChildOutcome
{
    int signal = 0;
    bool coreDumped = false;
    int exitStatus = -1;
    std::string output;
    std::multimap<std::string, std::string> values;

    std::string value(const std::string &key) const;
    unsigned long long number(const std::string &key) const;
};

// Runs the case in a child with the report directory given; bounded.
ChildOutcome runCase(const std::string &caseName, const std::string &reportDirectory,
                     const std::string &workingDirectory, bool withKit);

} // namespace crasher
