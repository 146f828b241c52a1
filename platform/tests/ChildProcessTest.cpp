/*
 * Runs real programs through ChildProcess and checks what comes back: both output streams, the
 * exit status or signal, launch errors, and whether a timeout, terminate or the output limit ended
 * the run. As run blocks until it has a result, many tests go through runBounded, which moves it
 * to another thread and stops it past a bound. Tests that must act during a run start it with
 * std::async themselves and call waitUntilRunning before they interfere. The last test forks, to
 * watch a whole program exit while its child is still running.
 */
#include <pf/ChildProcess.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace pf;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a busy machine, yet shorter than the 30 second sleeps below, so a child that is
// not stopped fails its test before it can end by itself.
constexpr auto kPatience = 20s;

// Runs on another thread so that a run that never ends fails the test
// instead of hanging it; the child is stopped if the bound passes.
ChildProcessResult runBounded(ChildProcess &process, std::chrono::milliseconds bound = kPatience)
{
    auto pending = std::async(std::launch::async, [&process] { return process.run(); });
    if (pending.wait_for(bound) != std::future_status::ready) {
        ADD_FAILURE() << "run did not end within the bound";
        process.terminate();
    }
    // After a failure this still waits, for terminate to end the run, so the thread no longer uses
    // process once the caller gets control back.
    return pending.get();
}

bool waitUntilRunning(const ChildProcess &process)
{
    const auto deadline = Clock::now() + kPatience;
    while (!process.isRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Give the spawn a moment so the signal meets the program itself.
    std::this_thread::sleep_for(50ms);
    // Asked again after the pause: a child that has ended meanwhile gives false, as does one that
    // never started.
    return process.isRunning();
}

struct OutputCase
{
    // Becomes the end of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char *name;
    std::string program;
    std::vector<std::string> arguments;
    std::string output;
    std::string errors;
    int exitStatus;
};

class ChildProcessOutputTest : public ::testing::TestWithParam<OutputCase>
{ };

TEST_P(ChildProcessOutputTest, collectsBothStreamsAndTheExitStatus)
{
    const auto &param = GetParam();
    ChildProcess process(param.program, param.arguments);
    const auto result = runBounded(process);
    // The message is evaluated only when the check fails, which is when there is an error to
    // dereference.
    ASSERT_TRUE(result.launched()) << result.error->localizedDescription();
    EXPECT_EQ(stringFromData(result.standardOutput), param.output);
    EXPECT_EQ(stringFromData(result.standardError), param.errors);
    EXPECT_EQ(result.exitStatus, param.exitStatus);
    EXPECT_EQ(result.terminationSignal, 0);
    EXPECT_TRUE(result.exitedNormally());
    EXPECT_FALSE(result.terminated);
    EXPECT_FALSE(result.timedOut);
}

// In invalidUtf8 the literal is split because the a would otherwise be read as another hex digit
// of \xfe, and the length 6 is given because a plain C string would end at the zero byte. In
// argumentsAsIs printf repeats its format for each of the five arguments; the empty one adds the
// last bar.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ChildProcessOutputTest,
    ::testing::Values(
        OutputCase {"standardOutput", "/usr/bin/printf", {"hello\\n"}, "hello\n", "", 0},
        OutputCase {
            "standardErrorAndStatus", "/bin/sh", {"-c", "printf oops >&2; exit 3"}, "", "oops", 3},
        OutputCase {"both", "/bin/sh", {"-c", "printf out; printf err >&2"}, "out", "err", 0},
        OutputCase {"nothing", "/bin/true", {}, "", "", 0},
        OutputCase {"exitStatus", "/bin/sh", {"-c", "exit 42"}, "", "", 42},
        // Bytes that are not UTF-8 come back untouched.
        OutputCase {"invalidUtf8",
                    "/usr/bin/printf",
                    {"\\377\\376a\\200\\0z"},
                    std::string("\xff\xfe"
                                "a\x80\0z",
                                6),
                    "",
                    0},
        // Arguments reach the program as they are: no shell sees them.
        OutputCase {"argumentsAsIs",
                    "/usr/bin/printf",
                    {"%s|", "a b", "$HOME", "*", "'q'", ""},
                    "a b|$HOME|*|'q'||",
                    "",
                    0},
        // Standard input is empty, so a reader ends at once.
        OutputCase {"emptyInput", "/bin/sh", {"-c", "cat; echo done"}, "done\n", "", 0},
        // A bare name is found through PATH.
        OutputCase {"nameInPath", "printf", {"found"}, "found", "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChildProcessTest, largeOutputOnBothStreamsAtOnceDoesNotStall)
{
    // Far more than a pipe holds, written to standard error first: reading
    // one stream to its end before the other would never finish.
    ChildProcess process("/bin/sh",
                         {"-c",
                          "head -c 300000 /dev/zero | tr '\\0' e >&2;"
                          "head -c 200000 /dev/zero | tr '\\0' o;"
                          "head -c 100000 /dev/zero | tr '\\0' e >&2"});
    process.setTimeout(kPatience);
    const auto result = runBounded(process);
    ASSERT_TRUE(result.launched());
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(stringFromData(result.standardOutput), std::string(200000, 'o'));
    // 300000 bytes come before the standard output and 100000 after it, so standard error must
    // also be read on once the other stream has gone quiet.
    EXPECT_EQ(stringFromData(result.standardError), std::string(400000, 'e'));
}

TEST(ChildProcessTest, environmentReplacesTheInheritedOne)
{
    ChildProcess process("/usr/bin/env");
    process.setEnvironment(ChildProcess::Environment {{"ALPHA", "1"}, {"BETA", "two words"}});
    auto result = runBounded(process);
    // Compared whole, not searched, so a single inherited variable would fail it.
    EXPECT_EQ(stringFromData(result.standardOutput), "ALPHA=1\nBETA=two words\n");

    // Set in the test's own process, and only after the first run, so the second run must pick up
    // the environment as it is by then.
    setenv("CORVANE_CHILD_TEST", "inherited", 1);
    process.setEnvironment(std::nullopt);
    process.setArguments({});
    result = runBounded(process);
    EXPECT_THAT(stringFromData(result.standardOutput),
                ::testing::HasSubstr("CORVANE_CHILD_TEST=inherited\n"));
    // Later tests share this process and would inherit the variable.
    unsetenv("CORVANE_CHILD_TEST");
}

TEST(ChildProcessTest, launchFailuresAreErrorsNamingTheProgram)
{
    // An array, not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char folder[] = "/tmp/corvane-child-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string plainFile = std::string(folder) + "/not-executable";
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before any run.
    std::ofstream(plainFile) << "#!/bin/sh\necho never\n";
    // With no execute bit set for anyone, even root is refused with EACCES.
    chmod(plainFile.c_str(), 0644);

    struct Case
    {
        std::string program;
        int code;
    };
    // A path and a bare name looked up in PATH must fail alike with ENOENT. The last two exist but
    // cannot be executed: one lacks the permission, the other is a directory.
    const std::vector<Case> cases = {
        {"/nonexistent/corvane-tool", ENOENT},
        {"corvane-no-such-tool-in-path", ENOENT},
        {plainFile, EACCES},
        {folder, EACCES},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        ChildProcess process(c.program, {"--version"});
        const auto result = runBounded(process);
        // Must end the test on failure, since the lines after it dereference the error.
        ASSERT_FALSE(result.launched());
        EXPECT_EQ(result.error->domain(), kPOSIXErrorDomain);
        EXPECT_EQ(result.error->code(), c.code);
        EXPECT_THAT(result.error->localizedDescription(), ::testing::HasSubstr(c.program));
        EXPECT_EQ(*result.error->userInfo().get(kFilePathErrorKey).stringIf(), c.program);
        EXPECT_FALSE(result.exitedNormally());
        EXPECT_TRUE(result.standardOutput.empty());
        EXPECT_FALSE(process.isRunning());
    }
    // rmdir removes only an empty folder, so the file goes first.
    unlink(plainFile.c_str());
    rmdir(folder);
}

struct StopCase
{
    const char *name;
    std::vector<std::string> arguments;
    // The signal that ends the shell itself: SIGTERM where the request is enough, SIGKILL where it
    // is ignored.
    int signal;
};

class ChildProcessStopTest : public ::testing::TestWithParam<StopCase>
{ };

TEST_P(ChildProcessStopTest, terminateEndsTheRunPromptly)
{
    // Each script creates $READY once it has set itself up (a trap, say),
    // so the signal never meets a shell that is still starting.
    const std::string ready
        = ::testing::TempDir() + "corvane-stop-" + std::to_string(getpid()) + "-" + GetParam().name;
    ::unlink(ready.c_str());
    ChildProcess process("/bin/sh", GetParam().arguments);
    // The environment is replaced whole, so PATH has to be given again beside READY.
    process.setEnvironment(ChildProcess::Environment {{"READY", ready}, {"PATH", "/usr/bin:/bin"}});
    const auto started = Clock::now();
    // If an assertion below ends the test early, the future's destructor waits for the run. It
    // must stay declared after process, so that it is destroyed first.
    auto pending = std::async(std::launch::async, [&process] { return process.run(); });
    ASSERT_TRUE(waitUntilRunning(process));
    const auto deadline = Clock::now() + kPatience;
    while (::access(ready.c_str(), F_OK) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(::access(ready.c_str(), F_OK), 0) << "the script never got ready";
    ::unlink(ready.c_str());
    process.terminate();
    ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
    const auto result = pending.get();
    // Well below the scripts' 30 second sleep, so a pass means that terminate ended the run and
    // not the sleep running out.
    EXPECT_LT(Clock::now() - started, 10s);
    EXPECT_TRUE(result.terminated);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.terminationSignal, GetParam().signal);
    EXPECT_FALSE(result.exitedNormally());
    EXPECT_FALSE(process.isRunning());
}

// With exec the sleep takes the shell's place and one process gets the signal; without it the
// shell stays as the parent. An ignored signal stays ignored in children, so in ignoresTerm the
// sleep is as deaf as its shell.
INSTANTIATE_TEST_SUITE_P(
    Stops, ChildProcessStopTest,
    ::testing::Values(
        StopCase {"sleep", {"-c", ": > \"$READY\"; exec sleep 30"}, SIGTERM},
        // The shell's own child holds the pipes too; it must go as well.
        StopCase {"shellWithChild", {"-c", ": > \"$READY\"; sleep 30; echo late"}, SIGTERM},
        // Ignores the polite request; killed after the grace period.
        StopCase {"ignoresTerm", {"-c", "trap '' TERM; : > \"$READY\"; sleep 30"}, SIGKILL}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChildProcessTest, outputLimitStopsTheChildAndKeepsTheFirstBytes)
{
    struct Case
    {
        const char *name;
        const char *script;
        bool reached;
    };
    // An endless writer on either stream, a program that ignores SIGTERM
    // while it writes, and output of exactly the limit, which is no excess.
    const Case cases[] = {
        {"endless output", "yes", true},
        {"endless errors", "yes >&2", true},
        {"deaf to SIGTERM", "trap '' TERM; yes", true},
        {"exactly the limit", "head -c 100000 /dev/zero | tr '\\0' y", false},
    };
    // Must match the byte count in the last script, which is there to fill the limit without
    // passing it.
    constexpr std::size_t kLimit = 100000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess process("/bin/sh", {"-c", c.script});
        // If the limit failed to stop an endless writer, the run would end here and show as
        // timedOut.
        process.setTimeout(kPatience);
        process.setOutputLimit(kLimit);
        const auto result = runBounded(process);
        ASSERT_TRUE(result.launched());
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.outputLimitReached, c.reached);
        // Picks the stream the script writes to: only a script with >&2 in it uses standard error.
        const Data &full = std::string(c.script).find(">&2") != std::string::npos
            ? result.standardError
            : result.standardOutput;
        // Holds for every case: endless output is cut at the limit, without the rest of the last
        // read, and the finite output just fills it.
        EXPECT_EQ(full.size(), kLimit);
        EXPECT_EQ(full.front(), 'y');
        // Which signal it was depends on whether the program heeds SIGTERM, so only its presence
        // is checked.
        if (c.reached)
            EXPECT_NE(result.terminationSignal, 0);
        else
            EXPECT_EQ(result.exitStatus, 0);
    }
}

TEST(ChildProcessTest, timeoutStopsTheChild)
{
    ChildProcess process("/bin/sleep", {"30"});
    process.setTimeout(200ms);
    const auto started = Clock::now();
    const auto result = runBounded(process);
    EXPECT_LT(Clock::now() - started, 10s);
    // A stop by the timeout and one asked for through terminate are reported apart; just one of
    // the two flags may be set.
    EXPECT_TRUE(result.timedOut);
    EXPECT_FALSE(result.terminated);
    EXPECT_EQ(result.terminationSignal, SIGTERM);
}

TEST(ChildProcessTest, terminateWithoutARunIsForgotten)
{
    ChildProcess process("/usr/bin/printf", {"ok"});
    // With no run in progress there is nothing to stop, and the request must not carry over to the
    // run that follows.
    process.terminate();
    const auto result = runBounded(process);
    EXPECT_FALSE(result.terminated);
    EXPECT_EQ(stringFromData(result.standardOutput), "ok");
}

TEST(ChildProcessTest, oneRunAtATime)
{
    ChildProcess process("/bin/sleep", {"30"});
    auto pending = std::async(std::launch::async, [&process] { return process.run(); });
    ASSERT_TRUE(waitUntilRunning(process));
    // Made on this thread while the first run is still going: it must come back with an error and
    // not wait for the sleep to end.
    const auto second = process.run();
    ASSERT_FALSE(second.launched());
    EXPECT_EQ(second.error->code(), EBUSY);
    process.terminate();
    ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
    // The refused call must leave the first run intact, still able to be terminated and to report
    // it.
    EXPECT_TRUE(pending.get().terminated);
}

TEST(ChildProcessTest, destroyingTheObjectStopsARunOnAnotherThread)
{
    auto process = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string> {"30"});
    // The worker gets a plain pointer, so ownership stays here and reset can destroy the object
    // while run is still active on the other thread.
    ChildProcess *raw = process.get();
    auto pending = std::async(std::launch::async, [raw] { return raw->run().terminated; });
    ASSERT_TRUE(waitUntilRunning(*process));
    const auto started = Clock::now();
    process.reset();
    EXPECT_LT(Clock::now() - started, 10s);
    ASSERT_EQ(pending.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(pending.get());
}

TEST(ChildProcessTest, outputHeldOpenByALeftoverProgramDoesNotHoldTheRun)
{
    // The leftover outlives the bound by more than a busy machine may hold
    // the test up.
    ChildProcess process("/bin/sh", {"-c", "sleep 10 & echo hi"});
    const auto started = Clock::now();
    const auto result = runBounded(process);
    // The background sleep inherits the output pipe and keeps it open for 10 seconds. Ending
    // within 6 shows that the run did not wait for the end of the stream after the shell had
    // exited.
    EXPECT_LT(Clock::now() - started, 6000ms);
    EXPECT_EQ(stringFromData(result.standardOutput), "hi\n");
    EXPECT_EQ(result.exitStatus, 0);
}

// Whether the process is gone: no longer there, or a zombie its new parent
// has yet to reap.
bool processIsGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    // The line reads like "812 (sh) Z 1". The name in parentheses may itself hold spaces and
    // parentheses, so the last ") " is sought; here it is at 7, and the state letter two further
    // on, at 9.
    const auto state = line.rfind(") ");
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'Z';
}

TEST(ChildProcessTest, aProgramThatExitsTakesItsRunningChildrenWithIt)
{
    char pattern[] = "/tmp/pf-child-exit-XXXXXX";
    // Creates the file empty, which the forked program relies on: content in it means that the
    // script has written its number.
    const int fd = ::mkstemp(pattern);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string pidFile = pattern;
    // The program: a lookup still running on a worker thread as it quits.
    // What the tool started goes too, being in its group.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        std::thread([pidFile] {
            // $! is the number of the background sleep, and wait keeps the shell, and so the run,
            // alive until something stops it.
            ChildProcess tool("/bin/sh", {"-c", "sleep 300 & echo $! > '" + pidFile + "'; wait"});
            tool.run();
        }).detach();
        const auto deadline = Clock::now() + kPatience;
        // peek gives end of file as long as the file is empty, so the program does not quit before
        // the sleep has started and its number is written.
        while (std::ifstream(pidFile).peek() == std::ifstream::traits_type::eof()
               && Clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        // Unlike _exit, std::exit runs exit handlers and static destructors, here while the worker
        // is still inside run.
        std::exit(0);
    }
    int status = 0;
    const auto deadline = Clock::now() + kPatience;
    while (::waitpid(program, &status, WNOHANG) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not exit";
    pid_t sleeper = 0;
    std::ifstream(pidFile) >> sleeper;
    std::remove(pidFile.c_str());
    // Zero means that no number was read. It must not reach the kill below, where 0 would signal
    // the test's own process group.
    ASSERT_GT(sleeper, 0);
    // The sleep is not a child of this process, so waitpid cannot watch it and /proc is polled
    // instead. It would last 300 seconds by itself, so being gone within 5 means it was stopped.
    const auto stopBy = Clock::now() + 5s;
    while (!processIsGone(sleeper) && Clock::now() < stopBy)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(processIsGone(sleeper));
    ::kill(sleeper, SIGKILL);
}

} // namespace
