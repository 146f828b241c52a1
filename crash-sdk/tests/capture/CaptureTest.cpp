// Crashes of a real child process, recorded by the kit into its report
// directory: each case crashes once with the kit and once without, and the
// process must end the same way both times (the kit never changes how a
// crash ends), with the report on disk.

#include "Crasher.h"

#include "Faultline/FLTFile.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTProcessReportOperation.h"
#include "Faultline/FLTSymbolResolver.h"

#include "pf/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using nlohmann::json;

namespace {

// Scratch directory for one run, removed with everything in it when the object goes out of scope.
// Each case takes a fresh one, so files found in it come from that case alone. Don't copy it: the
// copy's destructor would remove the same directory.
class TemporaryTree
{
public:
    TemporaryTree()
    {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/crashkit-capture-XXXXXX";
        m_path = mkdtemp(pattern);
        // Both paths are built from m_path, so these calls must follow its assignment.
        pf::files::createDirectory(report());
        pf::files::createDirectory(work());
    }
    ~TemporaryTree() { pf::files::removeItem(m_path); }
    std::string report() const { return m_path + "/report"; }
    std::string work() const { return m_path + "/work"; }
    // Names a file inside the report directory only. What the child leaves beside it, such as
    // callback.txt, is reached through report() and "..".
    std::string file(const std::string &name) const { return report() + "/" + name; }
    bool exists(const std::string &name) const { return access(file(name).c_str(), F_OK) == 0; }

private:
    std::string m_path;
};

// A failed read becomes an empty vector, so callers check the size before they index and a lost
// record shows up as a count of 0.
std::vector<json> readLines(const std::string &path)
{
    return FLTFileReadSections(path.c_str(), false).value_or(std::vector<json> {});
}

// Returns the value under the key, not the whole line, from the first line that has it, or null.
// The pointer points into `lines`, so that vector has to outlive it.
const json *section(const std::vector<json> &lines, const std::string &name)
{
    for (const json &line : lines)
        if (line.contains(name))
            return &line[name];
    return nullptr;
}

// A file that can't be opened reads as an empty string. A search for an expected message then
// fails, as it would if the message had not been logged.
std::string readText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Index of the first frame at or after `from` that lies within `size` bytes
// after `start`; -1 when none.
long findFrame(const json &stack, size_t from, unsigned long long start,
               unsigned long long size = 256)
{
    // The range is half open: with start 0x1000 and size 256, 0x1000 to 0x10ff match and 0x1100
    // does not. A window is needed because a frame's pc lies somewhere inside the function, while
    // the child reports only where the function starts.
    for (size_t i = from; i < stack.size(); ++i) {
        const auto pc = stack[i].get<unsigned long long>();
        if (pc >= start && pc < start + size)
            return static_cast<long>(i);
    }
    return -1;
}

// One row of the crash matrix: the case the child is told to run, the signal that must end it with
// and without the kit, and what the first line of its record must say.
struct CrashCase
{
    const char *name;
    int signal;
    const char *crashFile; // the record file with the crash lines
    const char *firstSection;
    // Null for the uncaught exception, whose name is the thrown type in hex and is checked on its
    // own.
    const char *kindName; // "name" of the first line
    // True when the crashed thread must be the one named crash-second, false when it must be the
    // main thread.
    bool secondThread;
    // An uncaught exception ends in abort, so that case leaves a signal file next to the exception
    // file.
    const char *alsoFile; // a second crash file, or null
};

const CrashCase kCases[] = {
    {"null-write", SIGSEGV, "mach_exception.clsrecord", "mach_exception", "EXC_BAD_ACCESS", false,
     nullptr},
    {"null-write-second-thread", SIGSEGV, "mach_exception.clsrecord", "mach_exception",
     "EXC_BAD_ACCESS", true, nullptr},
    // A thread that blocks every signal, as GLib's worker threads do.
    {"null-write-blocking-thread", SIGSEGV, "mach_exception.clsrecord", "mach_exception",
     "EXC_BAD_ACCESS", true, nullptr},
    {"null-write-signals", SIGSEGV, "signal.clsrecord", "signal", "SIGSEGV", false, nullptr},
    {"abort", SIGABRT, "signal.clsrecord", "signal", "SIGABRT", false, nullptr},
    {"uncaught", SIGABRT, "exception.clsrecord", "exception", nullptr, false, "signal.clsrecord"},
    {"recursion", SIGSEGV, "mach_exception.clsrecord", "mach_exception", "EXC_BAD_ACCESS", true,
     nullptr},
    // A thread that ran before the kit started.
    {"recursion-early-thread", SIGSEGV, "mach_exception.clsrecord", "mach_exception",
     "EXC_BAD_ACCESS", true, nullptr},
    {"trap", SIGILL, "mach_exception.clsrecord", "mach_exception", "EXC_BAD_INSTRUCTION", false,
     nullptr},
    {"divide", SIGFPE, "mach_exception.clsrecord", "mach_exception", "EXC_ARITHMETIC", false,
     nullptr},
    {"raise", SIGSEGV, "signal.clsrecord", "signal", "SIGSEGV", false, nullptr},
    {"qsort", SIGSEGV, "mach_exception.clsrecord", "mach_exception", "EXC_BAD_ACCESS", false,
     nullptr},
};

// Every case is checked against all of these, so a crash file that should not be there fails the
// test just as a missing one does.
const char *const kCrashFiles[]
    = {"signal.clsrecord", "mach_exception.clsrecord", "exception.clsrecord"};

// The first line of a record in each crash file, and the crash lines that
// follow it in every record.
const std::pair<const char *, const char *> kRecordKinds[]
    = {{"signal.clsrecord", "signal"},
       {"mach_exception.clsrecord", "mach_exception"},
       {"exception.clsrecord", "exception"}};
// The order matters: holdsWholeRecords matches these by position, and takes "threads" to be the
// line right after the kind's line.
const char *const kCrashLines[]
    = {"threads", "runtime", "dispatch_queue_names", "thread_names", "process_stats", "storage"};

// Every line of the file reads as JSON, and the lines form whole records:
// the kind's line, then the crash lines in order, with one crashed thread.
testing::AssertionResult holdsWholeRecords(const std::string &path, const std::string &kind)
{
    std::ifstream file(path);
    std::vector<json> lines;
    for (std::string text; std::getline(file, text);) {
        // With exceptions turned off, a broken or cut line comes back as a discarded value, so it
        // can be reported with its number and text instead of ending the test by a throw.
        json line = json::parse(text, nullptr, false);
        if (line.is_discarded())
            return testing::AssertionFailure() << "line " << lines.size() + 1 << ": " << text;
        lines.push_back(std::move(line));
    }
    // One kind line and six crash lines make 7. A file of 14 lines is read as two records, at 0
    // and 7; one of 10 lines means a record was cut short or two were mixed, and it fails here.
    const size_t recordSize = 1 + std::size(kCrashLines);
    if (lines.empty() || lines.size() % recordSize != 0)
        return testing::AssertionFailure() << lines.size() << " lines";
    for (size_t at = 0; at < lines.size(); at += recordSize) {
        if (!lines[at].contains(kind))
            return testing::AssertionFailure() << "line " << at + 1 << ": " << lines[at];
        for (size_t i = 0; i < std::size(kCrashLines); ++i)
            if (!lines[at + 1 + i].contains(kCrashLines[i]))
                return testing::AssertionFailure()
                    << "line " << at + 2 + i << ": " << lines[at + 1 + i];
        // Counted for each record, so a second record can't make up for one that marks no thread.
        size_t crashed = 0;
        for (const json &thread : lines[at + 1]["threads"])
            crashed += thread.value("crashed", false) ? 1 : 0;
        if (crashed != 1)
            return testing::AssertionFailure() << crashed << " crashed threads at line " << at + 2;
    }
    return testing::AssertionSuccess();
}

} // namespace

// The child's side of the other tests. In an ordinary run the variable is unset and the test
// skips; when it is set, this process runs the named case and is expected to crash in it.
TEST(CaptureChild, run)
{
    if (!getenv(crasher::kCaseVariable))
        GTEST_SKIP() << "runs only as the crashing child of the capture tests";
    const int status = crasher::runChild();
    // _exit runs no exit handlers and flushes no stdio buffers, so anything the child printed for
    // its parent has to be flushed first. Only cases that survive get this far.
    fflush(stdout);
    _exit(status);
}

// For each row, runs the case without the kit and then with it, compares how the two ended, then
// follows the record from the raw crash file to the named frames. The ASSERTs leave the whole
// test, so a failed one also keeps later rows from running.
TEST(Capture, crashMatrixRecordsEveryThreadAndEndsAsWithoutTheKit)
{
    for (const CrashCase &row : kCases) {
        SCOPED_TRACE(row.name);
        TemporaryTree tree;
        const crasher::ChildOutcome plain
            = crasher::runCase(row.name, tree.report(), tree.work(), false);
        const crasher::ChildOutcome kit
            = crasher::runCase(row.name, tree.report(), tree.work(), true);
        // The plain run sets the standard. If the case doesn't end with the row's signal even
        // without the kit, comparing the two says nothing, so this one is fatal.
        ASSERT_EQ(plain.signal, row.signal) << plain.output;
        EXPECT_EQ(kit.signal, row.signal) << kit.output;
        EXPECT_EQ(kit.coreDumped, plain.coreDumped);

        // Checks both ways: the row's one or two files must exist and the rest must not.
        for (const char *file : kCrashFiles) {
            const bool expected = std::string(file) == row.crashFile
                || (row.alsoFile && std::string(file) == row.alsoFile);
            EXPECT_EQ(tree.exists(file), expected) << file << "\n"
                                                   << readText(tree.file("sdk.log"));
        }
        // The record walks every stack without a trace line per frame.
        EXPECT_EQ(readText(tree.file("sdk.log")).find("DW_CFA_"), std::string::npos);
        const std::vector<json> lines = readLines(tree.file(row.crashFile));
        // The indexes up to lines[6] below rely on this: the kind's line and six crash lines.
        ASSERT_GE(lines.size(), 7u) << readText(tree.file("sdk.log"));
        ASSERT_TRUE(lines[0].contains(row.firstSection)) << lines[0];
        if (row.kindName) {
            EXPECT_EQ(lines[0][row.firstSection]["name"], row.kindName);
        }
        // Sent, not raised by a fault: no fault address.
        if (std::string(row.name) == "abort" || std::string(row.name) == "raise") {
            EXPECT_EQ(lines[0]["signal"]["address"], 0u) << lines[0];
        }
        if (std::string(row.name) == "uncaught") {
            EXPECT_EQ(lines[0]["exception"]["type"], "c++");
            // Free text is stored as hex, so it is decoded before the comparison. The type name
            // stays in its mangled form: St for std, then 13, the length of runtime_error.
            EXPECT_EQ(FLTFileHexDecodeString(lines[0]["exception"]["reason"]),
                      "capture test failure");
            EXPECT_EQ(FLTFileHexDecodeString(lines[0]["exception"]["name"]), "St13runtime_error");
        }
        const char *expectedOrder[] = {"threads",      "runtime",       "dispatch_queue_names",
                                       "thread_names", "process_stats", "storage"};
        // The kind's line has index 0, so crash line i sits at i + 1.
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(lines[i + 1].contains(expectedOrder[i])) << i << ": " << lines[i + 1];

        const json &threads = *section(lines, "threads");
        const json &names = *section(lines, "thread_names");
        const json &labels = *section(lines, "dispatch_queue_names");
        // The child counts its own threads, and the record must hold that many, so none was
        // missed.
        EXPECT_EQ(threads.size(), kit.number("tasks"));
        // Three parallel arrays: entry i of each describes the same thread. Sizes must agree
        // before an index found in one is used in another.
        ASSERT_EQ(names.size(), threads.size());
        ASSERT_EQ(labels.size(), threads.size());
        for (const std::string &name : crasher::kThreadNames)
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        // The queue's worker may be missing from the record, so its label is checked only when the
        // thread is there.
        const auto queueThread = std::find(names.begin(), names.end(), "crash-queue");
        if (queueThread != names.end()) {
            EXPECT_EQ(labels[queueThread - names.begin()], crasher::kQueueLabel);
        }

        // Keeps the indexes and not just a count, since crashed[0] picks the same thread in the
        // names, the raw stacks and the symbolicated file.
        std::vector<size_t> crashed;
        for (size_t i = 0; i < threads.size(); ++i)
            if (threads[i].value("crashed", false))
                crashed.push_back(i);
        ASSERT_EQ(crashed.size(), 1u);
        const std::string crashedName = names[crashed[0]];
        if (row.secondThread) {
            EXPECT_EQ(crashedName, "crash-second");
        } else {
            // The main thread has no fixed name to compare with, so it is recognised by having
            // none of the names given to the other threads.
            EXPECT_EQ(
                std::find(crasher::kThreadNames.begin(), crasher::kThreadNames.end(), crashedName),
                crasher::kThreadNames.end())
                << "the crashed thread is the main one, not " << crashedName;
        }

        const json &stack = threads[crashed[0]]["stacktrace"];
        const json &registers = threads[crashed[0]]["registers"];
        EXPECT_NE(registers["rip"].get<unsigned long long>(), 0u);
        // Where the next search starts. It moves outward from the crash, so the functions must be
        // found in calling order and not just somewhere in the stack.
        long at = 0;
        if (std::string(row.name) == "qsort") {
            // The fault is in the comparator itself, so it must be frame 0. The callback is then
            // looked for beyond it, past the frames of the C library's qsort.
            at = findFrame(stack, 0, kit.number("comparator"));
            EXPECT_EQ(at, 0) << stack;
        }
        // Matches both recursion cases by prefix. Their stack is too deep to list frame by frame,
        // so the record gives the repeated pc and a count, and the frames outside the recursion
        // can still be found below.
        if (std::string(row.name).rfind("recursion", 0) == 0) {
            EXPECT_TRUE(threads[crashed[0]].contains("repeated_pc"));
            EXPECT_GT(threads[crashed[0]].value("repeat_count", 0u), 1000u);
        } else {
            at = findFrame(stack, static_cast<size_t>(std::max(at, 0L)), kit.number("callback"),
                           512);
            EXPECT_GE(at, 0) << "callback in " << stack;
        }
        // Innermost first: f1 calls f2, which calls f3. A miss is -1, which would become a huge
        // index when cast to size_t, so max starts the next search at 0 instead; the miss itself
        // still fails the checks below.
        long f3 = findFrame(stack, static_cast<size_t>(std::max(at, 0L)), kit.number("f3"));
        long f2 = findFrame(stack, static_cast<size_t>(std::max(f3, 0L)), kit.number("f2"));
        long f1 = findFrame(stack, static_cast<size_t>(std::max(f2, 0L)), kit.number("f1"));
        EXPECT_GE(f3, 0) << stack;
        // Strictly greater, because each search starts at the frame the last one found. If f3 is
        // frame 2 and f2 also comes out as 2, one frame was taken for both functions.
        EXPECT_GT(f2, f3) << stack;
        EXPECT_GT(f1, f2) << stack;

        // What the program said before the crash is on disk too.
        const std::vector<json> keys = readLines(tree.file("user_incremental_kv.clsrecord"));
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(FLTFileHexDecodeString(keys[0]["kv"]["value"]), "crash-value");
        const std::vector<json> logs = readLines(tree.file("log_a.clsrecord"));
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(FLTFileHexDecodeString(logs[0]["log"]["msg"]),
                  std::string("about to crash: ") + row.name);
        EXPECT_EQ(readLines(tree.file("errors_a.clsrecord")).size(), 1u);

        // The next launch (this very program) names the crashed thread's frames.
        auto report = FLTInternalReport::create(tree.report(), "r");
        std::make_shared<FLTProcessReportOperation>(report, std::make_shared<FLTSymbolResolver>())
            ->start();
        // Read right after start(), so the operation must have written this file by the time
        // start() returns.
        const std::vector<json> named
            = readLines(tree.file(std::string(row.crashFile) + ".symbolicated"));
        // All threads are on one line, in the order of the raw record, so the crashed index still
        // fits.
        ASSERT_EQ(named.size(), 1u);
        const json &frames = named[0]["threads"][crashed[0]];
        std::vector<std::string> chain;
        for (const json &frame : frames)
            if (frame["symbol"].is_string()
                && frame["symbol"].get<std::string>().rfind("chain_nofp_f", 0) == 0)
                chain.push_back(frame["symbol"]);
        // Frames of other functions are filtered out, but the three must appear once each and in
        // this order.
        EXPECT_EQ(chain,
                  (std::vector<std::string> {"chain_nofp_f3", "chain_nofp_f2", "chain_nofp_f1"}))
            << frames;

        const std::vector<json> metadata = readLines(tree.file("metadata.clsrecord"));
        ASSERT_GE(metadata.size(), 4u);
        EXPECT_EQ(metadata[0]["identity"]["session_id"], "0123456789abcdef0123456789abcdef");
        EXPECT_TRUE(tree.exists("binary_images.clsrecord"));
    }
}

// Cases where recording itself is disturbed. Each block has its own tree and trace, and checks
// that the process still ends as the first crash would have ended it. A failed ASSERT skips the
// blocks after it.
TEST(Capture, hazardsEndTheProcessAsTheFirstCrashWithAtMostOneRecord)
{
    {
        SCOPED_TRACE("a fault in the recorder");
        TemporaryTree tree;
        const auto kit = crasher::runCase("recorder-fault", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        const std::vector<json> lines = readLines(tree.file("mach_exception.clsrecord"));
        // Just the kind's line: it was written before the recorder faulted, and nothing may follow
        // it, neither the crash lines nor a record of the second fault.
        ASSERT_EQ(lines.size(), 1u) << readText(tree.file("sdk.log"));
        EXPECT_EQ(lines[0]["mach_exception"]["name"], "EXC_BAD_ACCESS");
        EXPECT_NE(readText(tree.file("sdk.log")).find("while recording a crash"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a fault in the exception recorder");
        TemporaryTree tree;
        const auto kit
            = crasher::runCase("recorder-fault-uncaught", tree.report(), tree.work(), true);
        // As the uncaught exception would have ended it, with no record of
        // the recorder's own fault.
        EXPECT_EQ(kit.signal, SIGABRT) << kit.output;
        const std::vector<json> lines = readLines(tree.file("exception.clsrecord"));
        ASSERT_EQ(lines.size(), 1u) << readText(tree.file("sdk.log"));
        EXPECT_EQ(lines[0]["exception"]["type"], "c++");
        EXPECT_FALSE(tree.exists("mach_exception.clsrecord"));
        EXPECT_FALSE(tree.exists("signal.clsrecord"));
        EXPECT_NE(readText(tree.file("sdk.log")).find("while recording an exception"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("the crash callback");
        TemporaryTree tree;
        const auto kit = crasher::runCase("callback", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        // On the exception server, once the crash file is complete, with
        // the other threads going again.
        EXPECT_EQ(readText(tree.report() + "/../callback.txt"), "com.trellis.fau 7 running");
    }
    {
        SCOPED_TRACE("a hung server");
        TemporaryTree tree;
        const auto started = std::chrono::steady_clock::now();
        const auto kit = crasher::runCase("hung-server", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        // The crashed thread waits for the server, so the wait must have a limit. A steady clock
        // keeps changes to the system time out of the measurement.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
        EXPECT_NE(readText(tree.file("sdk.log")).find("did not answer in time"), std::string::npos);
    }
    {
        SCOPED_TRACE("a dead server");
        TemporaryTree tree;
        const auto kit = crasher::runCase("dead-server", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        const std::vector<json> lines = readLines(tree.file("mach_exception.clsrecord"));
        // A whole record, in the same file as usual, though the signal handler wrote it in the
        // server's place.
        ASSERT_EQ(lines.size(), 7u) << readText(tree.file("sdk.log"));
        EXPECT_NE(readText(tree.file("sdk.log")).find("recording in the signal handler"),
                  std::string::npos);
    }
    {
        SCOPED_TRACE("a signal on the exception server's own thread");
        TemporaryTree tree;
        const auto kit = crasher::runCase("server-signal", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        const std::vector<json> lines = readLines(tree.file("signal.clsrecord"));
        ASSERT_EQ(lines.size(), 7u) << readText(tree.file("sdk.log"));
        EXPECT_TRUE(holdsWholeRecords(tree.file("signal.clsrecord"), "signal"));
        const json &threads = *section(lines, "threads");
        const json &names = *section(lines, "thread_names");
        ASSERT_EQ(names.size(), threads.size());
        // holdsWholeRecords has already required one crashed thread per record, so with 7 lines
        // the check inside runs for exactly one thread.
        for (size_t i = 0; i < threads.size(); ++i)
            if (threads[i].value("crashed", false)) {
                EXPECT_EQ(names[i], "com.trellis.fau");
            }
    }
    {
        SCOPED_TRACE("two threads faulting at once");
        TemporaryTree tree;
        const auto kit = crasher::runCase("two-threads", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.signal, SIGSEGV) << kit.output;
        const std::vector<json> lines = readLines(tree.file("mach_exception.clsrecord"));
        // One record, where two would make 14 lines. The thread that faulted second is listed in
        // it but not marked as crashed.
        ASSERT_EQ(lines.size(), 7u) << readText(tree.file("sdk.log"));
        size_t crashed = 0;
        for (const json &thread : *section(lines, "threads"))
            crashed += thread.value("crashed", false) ? 1 : 0;
        EXPECT_EQ(crashed, 1u);
    }
    {
        SCOPED_TRACE("a fork child's crash");
        TemporaryTree tree;
        const auto kit = crasher::runCase("fork-child", tree.report(), tree.work(), true);
        // The parent must live on and exit normally. It reports the signal that ended its fork
        // child as text, hence to_string below.
        EXPECT_EQ(kit.signal, 0) << kit.output;
        EXPECT_EQ(kit.exitStatus, 0) << kit.output;
        EXPECT_EQ(kit.value("forkSignal"), std::to_string(SIGSEGV));
        // The fork child crashes by the same signal, but nothing of it may land in the parent's
        // report.
        for (const char *file : kCrashFiles)
            EXPECT_FALSE(tree.exists(file)) << file;
    }
    {
        SCOPED_TRACE("a traced process");
        TemporaryTree tree;
        const auto kit = crasher::runCase("traced", tree.report(), tree.work(), true);
        EXPECT_EQ(kit.exitStatus, 0) << kit.output;
        // Under a tracer the fault signal keeps its default action, while the rest of the start-up
        // still happens, as the metadata file shows.
        EXPECT_EQ(kit.value("segvDefault"), "1");
        EXPECT_NE(readText(tree.file("sdk.log")).find("Debugger present - not installing handlers"),
                  std::string::npos);
        EXPECT_TRUE(tree.exists("metadata.clsrecord"));
    }
}

// An uncaught exception on one thread and a fault on another: one recorder
// at a time, so whatever crash files there are hold whole records. Released
// together, the fault is usually recorded first; released by the recorder
// hook, it comes while the exception is recorded. The first overlap is a
// matter of timing, hence the tries.
TEST(Capture, anExceptionAndAFaultAtOnceLeaveWholeRecords)
{
    constexpr int kTries = 24;
    const struct
    {
        const char *name;
        // True when the exception is sure to be under recording as the fault comes, so its file
        // must exist along with exactly one other.
        bool exceptionRecorded;
    } cases[] = {{"exception-and-fault", false}, {"fault-during-exception", true}};
    for (const auto &row : cases) {
        // HasFailure covers the whole test, so the first failure ends the tries of this case and
        // also skips those of the next.
        for (int attempt = 0; attempt < kTries && !HasFailure(); ++attempt) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(attempt));
            TemporaryTree tree;
            const auto started = std::chrono::steady_clock::now();
            const auto kit = crasher::runCase(row.name, tree.report(), tree.work(), true);
            // Either crash may be the one that ends the process, so both signals are accepted.
            EXPECT_TRUE(kit.signal == SIGSEGV || kit.signal == SIGABRT) << kit.output;
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
            size_t files = 0;
            for (const auto &[file, kind] : kRecordKinds) {
                // Which files exist depends on timing. A missing one is passed over here, and the
                // count is checked after the loop.
                if (!tree.exists(file))
                    continue;
                ++files;
                EXPECT_TRUE(holdsWholeRecords(tree.file(file), kind))
                    << file << "\n"
                    << readText(tree.file("sdk.log"));
            }
            if (row.exceptionRecorded) {
                EXPECT_TRUE(tree.exists("exception.clsrecord"));
                EXPECT_EQ(files, 2u);
            } else {
                EXPECT_GE(files, 1u);
            }
        }
    }
}

// A library loaded just before the crash, which happens inside it, before
// any rescan has seen the library: the record adds its image, so that its
// frame is unwound with its own tables and named at the next launch.
TEST(Capture, aFrameInALibraryLoadedJustBeforeTheCrashIsNamed)
{
    TemporaryTree tree;
    const auto kit = crasher::runCase("fresh-library", tree.report(), tree.work(), true);
    ASSERT_EQ(kit.signal, SIGSEGV) << kit.output;
    const std::vector<json> lines = readLines(tree.file("mach_exception.clsrecord"));
    ASSERT_EQ(lines.size(), 7u) << readText(tree.file("sdk.log"));
    const json &threads = *section(lines, "threads");
    size_t crashed = 0;
    // Stops at the crashed thread, or at size() when none is marked, which the ASSERT below
    // catches before the index is used.
    while (crashed < threads.size() && !threads[crashed].value("crashed", false))
        ++crashed;
    ASSERT_LT(crashed, threads.size());
    // Compared exactly, not within a window: the child gives the address of the faulting store
    // itself, and the top frame must be that pc.
    EXPECT_EQ(threads[crashed]["stacktrace"][0], kit.number("store")) << threads[crashed];

    // The next launch names frames of images it has loaded as well.
    void *library = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto report = FLTInternalReport::create(tree.report(), "r");
    std::make_shared<FLTProcessReportOperation>(report, std::make_shared<FLTSymbolResolver>())
        ->start();
    dlclose(library);
    const std::vector<json> named = readLines(tree.file("mach_exception.clsrecord.symbolicated"));
    ASSERT_EQ(named.size(), 1u);
    const json &frames = named[0]["threads"][crashed];
    ASSERT_FALSE(frames.empty());
    // value() gives null for a missing key, so a frame without a name fails the comparison and
    // prints the frames.
    EXPECT_EQ(frames[0].value("symbol", json()), "crashkit_plugin_store") << frames;
    EXPECT_EQ(frames[0].value("library", json()), "libcrashkit_test_plugin.so") << frames;
    // The chain lies in the test program, outside the library. Finding it shows that unwinding got
    // through the new library's frame to its callers and did not stop at the top.
    std::vector<std::string> chain;
    for (const json &frame : frames)
        if (frame["symbol"].is_string()
            && frame["symbol"].get<std::string>().rfind("chain_nofp_f", 0) == 0)
            chain.push_back(frame["symbol"]);
    EXPECT_EQ(chain, (std::vector<std::string> {"chain_nofp_f3", "chain_nofp_f2", "chain_nofp_f1"}))
        << frames;
}
