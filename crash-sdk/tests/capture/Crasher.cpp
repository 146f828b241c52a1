/*
 * Runs a named crash case in a second process and collects what that process printed and how it
 * ended. runCase starts the same executable again with the case name and report directory in its
 * environment; runChild reads them there, starts the kit unless told not to, and brings about the
 * crash. The child reports facts as "@@ key=value" lines on standard output, written before the
 * fault because the crashing thread says nothing afterwards, and runCase parses them into a
 * ChildOutcome. Order matters in runChild: the tracer and the early thread must exist before
 * FLTContextInitialize, while test hooks and the remaining threads come after it.
 */
#include "Crasher.h"

#include "unwind/Chains.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTContext.h"
#include "Faultline/FLTMachException.h"
#include "Faultline/FLTSignal.h"
#include "Faultline/FLTUserLogging.h"

#include "pf/ChildProcess.h"
#include "pf/DispatchQueue.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace crasher {

namespace {

// 262144 bytes, small enough that runaway recursion reaches the end of the stack quickly.
constexpr size_t kSmallStackSize = 256 * 1024;

// Returns the kernel's thread id, the same numbering as /proc/self/task, rather than a pthread_t.
pid_t threadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Builds the line first and sends it with one write, so short lines from several threads do not
// mix in a pipe. Nothing waits in a stdio buffer, which would be lost when the process dies.
void say(const std::string &line)
{
    const std::string text = "@@ " + line + "\n";
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

// The text is decimal, because ChildOutcome::number parses base 10: address 0x1000 becomes "4096".
std::string hex(const void *address)
{
    char text[32];
    snprintf(text, sizeof text, "%llu",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

// The kernel shows one numeric entry per thread; the digit test skips "." and "..". The list is
// empty if the directory cannot be opened, and is a snapshot that may age as threads come and go.
std::vector<pid_t> listTasks()
{
    std::vector<pid_t> tids;
    if (DIR *directory = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(directory)) {
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                tids.push_back(static_cast<pid_t>(atoi(entry->d_name)));
        }
        closedir(directory);
    }
    return tids;
}

// ---- faults, each reached through chain_nofp_f1 -> f2 -> f3 -----------

int nullWrite(void *)
{
    *static_cast<volatile int *>(nullptr) = 1;
    return 0;
}

int callAbort(void *)
{
    abort();
}

// With no handler up the stack this ends in std::terminate. runCase passes
// --gtest_catch_exceptions=0 so that the test framework does not catch it first.
int throwUncaught(void *)
{
    throw std::runtime_error("capture test failure");
}

// The signal depends on the processor; on x86 it is SIGILL.
int trap(void *)
{
    __builtin_trap();
}

int divideByZero(void *)
{
    // volatile hides the zero from the compiler, so the division is really carried out at run
    // time; on x86 it raises SIGFPE.
    volatile int zero = 0;
    return 7 / zero;
}

// The signal is sent by software to the calling thread, so unlike nullWrite there is no faulting
// instruction or address behind it.
int raiseSegv(void *)
{
    raise(SIGSEGV);
    return 0;
}

int compareWritingNull(const void *, const void *)
{
    *static_cast<volatile int *>(nullptr) = 2;
    return 0;
}

// The first comparison faults, which puts the C library's own qsort frames between the comparator
// and the chain.
int sortWithFaultingComparator(void *)
{
    int values[8] = {5, 3, 8, 1, 9, 2, 7, 4};
    qsort(values, 8, sizeof(int), compareWritingNull);
    return values[0];
}

int recurseForever(void *)
{
    // Asks for 1073741824 levels. At even 16 bytes a level, a 262144-byte stack holds 16384 of
    // them, so the stack runs out long before the count does.
    return chain_fp_recurse(1 << 30, nullWrite, nullptr);
}

// A name without an entry here gets nullWrite. Cases such as "callback" and "hung-server" rely on
// this, since they differ in setup and not in the fault; a misspelled name also ends in a null
// write.
chain_callback callbackFor(const std::string &name)
{
    if (name == "abort")
        return callAbort;
    if (name == "uncaught")
        return throwUncaught;
    if (name == "trap")
        return trap;
    if (name == "divide")
        return divideByZero;
    if (name == "raise")
        return raiseSegv;
    if (name == "qsort")
        return sortWithFaultingComparator;
    if (name == "recursion")
        return recurseForever;
    return nullWrite;
}

// Must run on the thread that is to crash, because "crashed=" reports the caller's id. The
// function addresses let the reader of the output match frames to functions without symbols.
void announceAndCrash(const std::string &name)
{
    const chain_callback callback = callbackFor(name);
    say("callback=" + hex(reinterpret_cast<const void *>(callback)));
    say("comparator=" + hex(reinterpret_cast<const void *>(compareWritingNull)));
    say("f1=" + hex(reinterpret_cast<const void *>(chain_nofp_f1)));
    say("f2=" + hex(reinterpret_cast<const void *>(chain_nofp_f2)));
    say("f3=" + hex(reinterpret_cast<const void *>(chain_nofp_f3)));
    say("crashed=" + std::to_string(threadId()));
    say("tasks=" + std::to_string(listTasks().size()));
    chain_nofp_f1(callback, nullptr);
}

// ---- the named threads --------------------------------------------------

int g_blockPipe[2] = {-1, -1};
// Counts threads that have set their name and announced their id. Each one increments it last, so
// a count of 5 means both steps are done for the four threads and the queue's task.
std::atomic<int> g_started {0};

void *reader(void *argument)
{
    pthread_setname_np(pthread_self(), static_cast<const char *>(argument));
    say("thread=" + std::to_string(threadId()));
    ++g_started;
    char byte;
    // Blocks until a byte arrives, and tries again when read fails, for instance when a signal
    // interrupts it. The pipe's write end stays open in this process, so the wait does not end by
    // itself; crashCallback sends the byte that frees one reader.
    while (read(g_blockPipe[0], &byte, 1) < 0) { }
    return nullptr;
}

void *spinner(void *argument)
{
    pthread_setname_np(pthread_self(), static_cast<const char *>(argument));
    say("thread=" + std::to_string(threadId()));
    ++g_started;
    // The empty asm statement keeps the compiler from treating the loop as removable. This thread
    // stays in user code, unlike the others, which wait in system calls.
    for (;;)
        asm volatile("" ::: "memory");
    return nullptr;
}

void *sleeper(void *argument)
{
    pthread_setname_np(pthread_self(), static_cast<const char *>(argument));
    say("thread=" + std::to_string(threadId()));
    ++g_started;
    // sleep returns early when a signal handler runs, hence the loop.
    for (;;)
        sleep(60);
    return nullptr;
}

// A stackSize of 0 keeps the default. The name must outlive the call, because the new thread reads
// it later; string literals do. pthread_setname_np takes at most 15 characters, and
// "crash-reader-1" has 14.
void startThread(void *(*routine)(void *), const char *name, size_t stackSize = 0)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize)
        pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    pthread_create(&thread, &attributes, routine, const_cast<char *>(name));
    pthread_attr_destroy(&attributes);
    pthread_detach(thread);
}

void startNamedThreads()
{
    (void)!pipe(g_blockPipe);
    startThread(reader, "crash-reader-1");
    startThread(reader, "crash-reader-2");
    startThread(spinner, "crash-spinner");
    startThread(sleeper, "crash-sleeper");
    // static keeps the queue alive after this function returns, while its task is still blocked on
    // the pipe.
    static auto queue = pf::DispatchQueue::create(kQueueLabel);
    queue->async([] {
        pthread_setname_np(pthread_self(), "crash-queue");
        say("thread=" + std::to_string(threadId()));
        ++g_started;
        char byte;
        while (read(g_blockPipe[0], &byte, 1) < 0) { }
    });
    // Waits for the five threads so that they are named and counted before the crash. After 10
    // seconds it goes on with whatever has started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_started < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct SecondThreadCase
{
    std::string name;
};

void *crashOnThisThread(void *argument)
{
    auto *crash = static_cast<SecondThreadCase *>(argument);
    pthread_setname_np(pthread_self(), "crash-second");
    announceAndCrash(crash->name);
    return nullptr;
}

void crashOnSecondThread(const std::string &name, size_t stackSize)
{
    static SecondThreadCase crash;
    crash.name = name;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize)
        pthread_attr_setstacksize(&attributes, stackSize);
    pthread_t thread;
    pthread_create(&thread, &attributes, crashOnThisThread, &crash);
    // Keeps the calling thread here, so the process does not finish before the other thread has
    // crashed.
    pthread_join(thread, nullptr);
}

// A thread made with every signal blocked, as GLib makes its worker
// threads: the kernel ends the process at a fault there without running a
// handler unless the fault signals are open on that thread.
void crashOnABlockingThread(const std::string &name)
{
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so the signals are blocked here just before
    // pthread_create and restored right after it. The calling thread gets its own mask back and
    // the new one stays blocked.
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    static SecondThreadCase crash;
    crash.name = name;
    pthread_t thread;
    pthread_create(&thread, nullptr, crashOnThisThread, &crash);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_join(thread, nullptr);
}

// A thread that runs before the kit starts and overflows its stack after:
// it has no alternate stack from the kit's pthread_create.
std::atomic<bool> g_earlyGo {false};

void *crashWhenTold(void *)
{
    pthread_setname_np(pthread_self(), "crash-second");
    while (!g_earlyGo.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    announceAndCrash("recursion");
    return nullptr;
}

// Returns a joinable thread that idles until g_earlyGo is set. Call it before
// FLTContextInitialize, and set the flag before joining, or the join waits forever.
pthread_t startEarlyThread()
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kSmallStackSize);
    pthread_t thread;
    pthread_create(&thread, &attributes, crashWhenTold, nullptr);
    pthread_attr_destroy(&attributes);
    return thread;
}

// ---- hazards ------------------------------------------------------------

void faultingRecorder()
{
    *static_cast<volatile int *>(nullptr) = 3;
}

// pause returns after a signal handler has run, so the loop is what keeps this from ever
// returning.
void hangingRecorder()
{
    for (;;)
        pause();
}

// Two threads crash at the same moment, each through chain_nofp_f1 with
// its own callback: they spin on one flag until both are ready.
void crashTwoThreadsAtOnce(chain_callback first, chain_callback second)
{
    static chain_callback callbacks[2];
    static std::atomic<int> ready {0};
    static std::atomic<bool> go {false};
    callbacks[0] = first;
    callbacks[1] = second;
    // Captures nothing, which lets it convert to the plain function pointer pthread_create takes.
    // It can still use ready and go because they are static.
    auto crash = [](void *argument) -> void * {
        ++ready;
        while (!go.load()) { }
        chain_nofp_f1(*static_cast<chain_callback *>(argument), nullptr);
        return nullptr;
    };
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i)
        pthread_create(&threads[i], nullptr, crash, &callbacks[i]);
    // Once both threads are spinning, the task count below includes them, and setting go releases
    // the two within a very short time of each other.
    while (ready.load() < 2) { }
    say("tasks=" + std::to_string(listTasks().size()));
    go = true;
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
}

// Lets the faulting thread of "fault-during-exception" go: the recorder
// hook, called once the exception record has begun.
std::atomic<bool> g_faultNow {false};

void faultWhileTheExceptionIsRecorded()
{
    // The hook must be in place before the throw below. The sequence is: this thread throws, the
    // recorder calls the hook, the flag turns true, and the other thread writes through null while
    // the exception is still being recorded.
    FLTSignalSetRecorderHookForTesting([] { g_faultNow = true; });
    auto fault = [](void *) -> void * {
        while (!g_faultNow.load()) { }
        chain_nofp_f1(nullWrite, nullptr);
        return nullptr;
    };
    pthread_t faulting;
    pthread_create(&faulting, nullptr, fault, nullptr);
    chain_nofp_f1(throwUncaught, nullptr);
}

// Sends SIGSEGV to the kit's exception server thread itself, as a kill
// from outside may when the kernel picks that thread.
void signalTheServerThread()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    const int32_t server
        = context ? __atomic_load_n(&context->writable->capture.serverTid, __ATOMIC_ACQUIRE) : 0;
    // 0 stands for no context or no server thread. Returning lets runChild report 6 instead of
    // waiting for a crash that will not come.
    if (server == 0)
        return;
    say("tasks=" + std::to_string(listTasks().size()));
    // tgkill names one thread, whereas kill would let the kernel choose which thread takes the
    // signal.
    syscall(SYS_tgkill, getpid(), server, SIGSEGV);
    for (;;)
        pause();
}

// The callback's argument is itself the function to call, the address that crashInAFreshLibrary
// got from dlsym.
int storeThroughNull(void *function)
{
    reinterpret_cast<void (*)(int *, int)>(function)(nullptr, 4);
    return 0;
}

// Loads the test library and crashes inside it at once.
void crashInAFreshLibrary()
{
    // The periodic rescan must not see the library before the crash does.
    FLTBinaryImageStopTracking();
    // RTLD_NOW resolves the library's symbols during loading, so no lazy binding is left for the
    // crashing call.
    void *library = dlopen(CRASHKIT_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    void *store = library ? dlsym(library, "crashkit_plugin_store") : nullptr;
    if (!store)
        return;
    say("store=" + hex(store));
    chain_nofp_f1(storeThroughNull, store);
}

// fork copies the calling thread alone but keeps the signal handlers, so the child faults with the
// kit's handlers and none of its threads. The parent reports the signal that ended the child, 11
// for SIGSEGV on Linux, or 0 if it exited normally.
int forkChildCrash()
{
    const pid_t child = fork();
    if (child == 0) {
        chain_nofp_f1(nullWrite, nullptr);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    say("forkSignal=" + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
    return 0;
}

// The crash callback: notes which thread runs it, how many lines the crash
// file has by then, and whether the program's other threads run again by
// then (a reader thread takes a byte it sends, within 2 s), into
// "callback.txt" beside the report.
std::string g_callbackFile;
std::string g_crashFile;

void crashCallback(void *)
{
    char name[64] = {};
    // thread-self resolves to the calling thread, so this reads the name of whichever thread runs
    // the callback. The kernel ends it with a newline, which is cut off below.
    if (FILE *comm = fopen("/proc/thread-self/comm", "r")) {
        if (!fgets(name, sizeof name, comm))
            name[0] = '\0';
        fclose(comm);
    }
    if (char *newline = strchr(name, '\n'))
        *newline = '\0';
    int lines = 0;
    if (FILE *crash = fopen(g_crashFile.c_str(), "r")) {
        for (int c; (c = fgetc(crash)) != EOF;)
            lines += c == '\n';
        fclose(crash);
    }
    // Stays "held" unless a reader is seen to take the byte: a failed write, a failed ioctl or the
    // 2-second limit all leave it so.
    const char *others = "held";
    if (write(g_blockPipe[1], "x", 1) == 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int waiting = 1;
        // FIONREAD gives the number of unread bytes in the pipe. It drops from 1 to 0 when a
        // blocked reader wakes and takes the byte, which proves that thread is running.
        while (ioctl(g_blockPipe[0], FIONREAD, &waiting) == 0 && waiting > 0
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (waiting == 0)
            others = "running";
    }
    if (FILE *out = fopen(g_callbackFile.c_str(), "w")) {
        fprintf(out, "%s %d %s", name, lines, others);
        fclose(out);
    }
}

pid_t g_traceHelper = 0;

// A helper process traces the crasher before the kit starts.
bool becomeTraced()
{
    // Linux may restrict tracing to a process's ancestors. The helper is a child that traces its
    // parent, so the parent has to permit it first.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
    const pid_t self = getpid();
    const pid_t helper = fork();
    if (helper == 0) {
        // PTRACE_SEIZE attaches without stopping the target, so the parent can go on to poll its
        // own status.
        if (ptrace(PTRACE_SEIZE, self, nullptr, nullptr) != 0)
            _exit(1);
        for (;;)
            pause(); // killed by the parent before it exits
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        FILE *status = fopen("/proc/self/status", "r");
        char line[256];
        long tracer = 0;
        // Looks for the line that names the tracer; 0 there means none. If the helper was refused,
        // the value stays 0 and the outer loop runs to its 5-second deadline.
        while (status && fgets(line, sizeof line, status))
            if (sscanf(line, "TracerPid: %ld", &tracer) == 1)
                break;
        if (status)
            fclose(status);
        if (tracer != 0) {
            g_traceHelper = helper;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(helper, SIGKILL);
    return false;
}

} // namespace

// The return value tells which step ended the run: 1 missing environment, 2 no tracer, 3 the kit
// did not start, 4 the server did not stop, 5 or 6 a crash that did not happen in "fresh-library"
// or "server-signal". 0 covers the cases that end normally and those whose crash did not end the
// process.
int runChild()
{
    const char *caseVariable = getenv(kCaseVariable);
    const char *report = getenv(kReportVariable);
    if (!caseVariable || !report)
        return 1;
    const std::string name = caseVariable;
    // Permits a core file but caps it at 4096 bytes, so a dump can still take place without
    // filling the disk.
    rlimit core {4096, 4096};
    setrlimit(RLIMIT_CORE, &core);

    if (name == "traced") {
        if (!becomeTraced())
            return 2;
    }
    pthread_t early {};
    if (name == "recursion-early-thread")
        early = startEarlyThread();
    // Presence alone decides; the value is not looked at.
    if (!getenv(kWithoutKitVariable)) {
        FLTContextInitData record;
        record.reportPath = report;
        record.reportIdentifier = "0123456789abcdef0123456789abcdef";
        record.apiKey = "capture-test-key";
        record.installIdentifier = "capture-test-install";
        record.bundleIdentifier = "com.example.capture";
        record.buildVersion = "1";
        record.displayVersion = "1.0";
        if (name == "callback") {
            g_callbackFile = std::string(report) + "/../callback.txt";
            g_crashFile = std::string(report) + "/mach_exception.clsrecord";
            record.crashCallback = crashCallback;
        }
        if (name == "null-write-signals")
            record.machExceptionMask = FLTMachExceptionMaskForSignal(SIGSEGV);
        if (!FLTContextInitialize(&record))
            return 3;
        FLTUserLoggingRecordUserKeyValue("crash-key", "crash-value");
        FLTLog("about to crash: %s", name.c_str());
        FLTUserLoggingRecordError("com.example.capture", 7, {{"step", "before"}}, {});
    }
    // This case does not crash. It checks whether the kit, started under a tracer, left SIGSEGV at
    // its default action (segvDefault=1), then kills and reaps the helper.
    if (name == "traced") {
        struct sigaction current
        { };
        sigaction(SIGSEGV, nullptr, &current);
        say(std::string("segvDefault=") + (current.sa_handler == SIG_DFL ? "1" : "0"));
        kill(g_traceHelper, SIGKILL);
        waitpid(g_traceHelper, nullptr, 0);
        return 0;
    }
    // Comes before the named threads so that little happens between the kit's start and the
    // loading of the library.
    if (name == "fresh-library") {
        crashInAFreshLibrary();
        return 5;
    }
    startNamedThreads();

    if (name == "recorder-fault")
        FLTSignalSetRecorderHookForTesting(faultingRecorder);
    // Both settings must precede the crash, which this case reaches through announceAndCrash at
    // the end. The recorder then hangs, and the wait value set here bounds how long the kit waits
    // for it.
    if (name == "hung-server") {
        FLTSignalSetServerWaitForTesting(500);
        FLTSignalSetRecorderHookForTesting(hangingRecorder);
    }
    if (name == "dead-server" && !FLTMachExceptionStopServerForTesting())
        return 4;
    if (name == "two-threads") {
        crashTwoThreadsAtOnce(nullWrite, nullWrite);
        return 0;
    }
    if (name == "exception-and-fault") {
        crashTwoThreadsAtOnce(throwUncaught, nullWrite);
        return 0;
    }
    if (name == "fault-during-exception") {
        faultWhileTheExceptionIsRecorded();
        return 0;
    }
    if (name == "recorder-fault-uncaught") {
        FLTSignalSetRecorderHookForTesting(faultingRecorder);
        announceAndCrash("uncaught");
        return 0;
    }
    if (name == "server-signal") {
        signalTheServerThread();
        return 6;
    }
    if (name == "fork-child")
        return forkChildCrash();
    // The remaining cases differ in which thread crashes. "recursion" uses a second thread because
    // its stack size can be chosen, unlike the main thread's.
    if (name == "null-write-second-thread")
        crashOnSecondThread("null-write", 0);
    else if (name == "null-write-blocking-thread")
        crashOnABlockingThread("null-write");
    else if (name == "recursion")
        crashOnSecondThread(name, kSmallStackSize);
    else if (name == "recursion-early-thread") {
        // The kit is running by now, so the thread that predates it may overflow its stack.
        g_earlyGo = true;
        pthread_join(early, nullptr);
    } else
        announceAndCrash(name);
    return 0;
}

std::string ChildOutcome::value(const std::string &key) const
{
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// Gives 0 for a missing key as well as for text that is not a number, so a 0 alone does not show
// that the child printed the key.
unsigned long long ChildOutcome::number(const std::string &key) const
{
    return strtoull(value(key).c_str(), nullptr, 10);
}

ChildOutcome runCase(const std::string &caseName, const std::string &reportDirectory,
                     const std::string &workingDirectory, bool withKit)
{
    pf::ChildProcess::Environment environment;
    // Starts from this process's own environment and then adds the case variables. The split is at
    // the first '=', so "A=b=c" gives key "A" and value "b=c".
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment[kCaseVariable] = caseName;
    environment[kReportVariable] = reportDirectory;
    if (!withKit)
        environment[kWithoutKitVariable] = "1";
    // The core file, if any, lands in the working directory.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored after
    // the run. Do not call runCase from two threads at once.
    const bool haveCwd = getcwd(cwd, sizeof cwd) != nullptr;
    (void)!chdir(workingDirectory.c_str());
    // /proc/self/exe names the running executable by an absolute path, so the change of directory
    // above does not affect it.
    pf::ChildProcess child("/proc/self/exe",
                           {"--gtest_filter=CaptureChild.run", "--gtest_catch_exceptions=0"});
    child.setEnvironment(environment);
    // Longer than the waits inside the child, 10 seconds for the threads and 5 for the tracer, so
    // it ends a run that hangs and not one that is merely slow.
    child.setTimeout(std::chrono::seconds(40));
    const pf::ChildProcessResult result = child.run();
    if (haveCwd)
        (void)!chdir(cwd);

    ChildOutcome outcome;
    outcome.signal = result.terminationSignal;
    outcome.coreDumped = result.coreDumped;
    outcome.exitStatus = result.exitStatus;
    outcome.output = pf::stringFromData(result.standardOutput) + "\n--- stderr ---\n"
        + pf::stringFromData(result.standardError);
    std::istringstream lines(pf::stringFromData(result.standardOutput));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("@@ ", 0) != 0)
            continue;
        // For "@@ crashed=4321" the '=' is at index 10, so the key is the 7 characters from index
        // 3, "crashed", and the value is "4321". Several threads print "thread=", and
        // outcome.output keeps every one of those lines.
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            outcome.values.emplace(line.substr(3, equals - 3), line.substr(equals + 1));
    }
    return outcome;
}

} // namespace crasher
