/*
 * Runs one test of this same program in a child process and gathers what the parent needs to judge
 * it. The parent's environment is copied and adjusted, the child runs under a time limit, and its
 * exit status and printed text are turned into flags and named values.
 */
#include "FreshChild.h"

#include "pf/ChildProcess.h"

#include <chrono>
#include <regex>
#include <sstream>

extern char **environ;

namespace {

constexpr auto kChildBound = std::chrono::seconds(30);

} // namespace

FreshChildRun runFreshChild(const std::string &suiteAndTest, const std::string &root,
                            const char *childMarker,
                            const std::map<std::string, std::string> &extraEnvironment)
{
    pf::ChildProcess::Environment environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Split at the first '=' only, since a value may hold more of them.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment.erase("SettingsEndpoint");
    environment.erase("ConfigureEndpoint");
    environment["HOME"] = root;
    environment["XDG_DATA_HOME"] = root + "/data";
    environment["XDG_CACHE_HOME"] = root + "/cache";
    environment["XDG_CONFIG_HOME"] = root + "/config";
    environment[childMarker] = "1";
    // Applied last, so a caller's entry replaces any set above, HOME included.
    for (const auto &[key, value] : extraEnvironment)
        environment[key] = value;
    pf::ChildProcess child("/proc/self/exe", {"--gtest_filter=" + suiteAndTest});
    child.setEnvironment(environment);
    child.setTimeout(kChildBound);

    FreshChildRun run;
    run.result = child.run();
    const std::string standardOutput = pf::stringFromData(run.result.standardOutput);
    run.output = standardOutput + pf::stringFromData(run.result.standardError);
    run.exitedWithZero
        = run.result.launched() && run.result.exitedNormally() && run.result.exitStatus == 0;
    // The exit status alone is not enough: a filter that matches nothing, or a skipped test, also
    // exits with 0.
    run.passed = run.exitedWithZero && run.output.find("[  PASSED  ] 1 test") != std::string::npos;
    // A line "@@ count=3" stores "3" under "count". Names are letters only, and a repeated name
    // keeps its last value.
    static const std::regex valueLine(R"(^@@ ([A-Za-z]+)=(.*)$)");
    std::istringstream lines(standardOutput);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, valueLine))
            run.values[match[1]] = match[2];
    }
    return run;
}
