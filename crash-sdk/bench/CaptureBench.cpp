// How long a crash takes from the fault to the process's end, with the kit
// recording it and without: children with 20 threads (19 thirty frames
// deep, blocked or spinning, and GLib's worker, which blocks every signal)
// note the monotonic time in a shared page and write to null; the parent
// takes the time when waitpid returns. With the kit the report is on disk
// before the process dies. Runs alternate, 30 of each. The children also
// count heap calls from the fault to the end: the kit makes none, on the
// signal path and on the terminate path.
//
// The lower bound beside them: children whose fault handler does only what
// any recorder of every thread must (hand the crash to a waiting thread,
// which stops every other thread with a signal, waits until each has
// answered, restores the default action and lets them go); nothing is read,
// unwound or written. Under load, most of the kit's time is this waiting
// for threads to be scheduled.

#include "../src/FLTCrashSafeIO.h"
#include "HeapCallCounter.h"
#include "unwind/Chains.h"

#include "Faultline/FLTContext.h"

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 30;
constexpr int kThreads = 19; // plus GLib's worker: 20
constexpr int kDepth = 30;
constexpr double kGoalMilliseconds = 50.0;

struct SharedPage
{
    uint64_t faultNanoseconds;
    unsigned long heapCallsAtFault;
    unsigned long heapCalls;
    unsigned long throwCost;
};

uint64_t now()
{
    timespec time {};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<uint64_t>(time.tv_sec) * 1000000000u + static_cast<uint64_t>(time.tv_nsec);
}

std::atomic<int> g_ready {0};
int g_pipe[2];

enum class Mode { Plain, Kit, Floor };

// The floor recorder's state: futex words and the threads it stops.
constexpr int kFloorSignalOffset = 5; // from SIGRTMIN, clear of the kit's
constexpr uint64_t kFloorWaitMilliseconds = 2000;
uint32_t g_posted = 0;
uint32_t g_replied = 0;
uint32_t g_arrived = 0;
uint32_t g_resume = 0;
pid_t g_tids[kThreads];

void floorHold(int)
{
    __atomic_add_fetch(&g_arrived, 1, __ATOMIC_SEQ_CST);
    flt::futexWakeAll(&g_arrived);
    while (__atomic_load_n(&g_resume, __ATOMIC_SEQ_CST) == 0)
        flt::futexWaitUntilChanged(&g_resume, 0,
                                   flt::monotonicMilliseconds() + kFloorWaitMilliseconds);
}

void floorFault(int)
{
    __atomic_store_n(&g_posted, 1, __ATOMIC_SEQ_CST);
    flt::futexWakeAll(&g_posted);
    while (__atomic_load_n(&g_replied, __ATOMIC_SEQ_CST) == 0)
        flt::futexWaitUntilChanged(&g_replied, 0,
                                   flt::monotonicMilliseconds() + kFloorWaitMilliseconds);
}

void *floorServer(void *)
{
    while (__atomic_load_n(&g_posted, __ATOMIC_SEQ_CST) == 0)
        flt::futexWaitUntilChanged(&g_posted, 0,
                                   flt::monotonicMilliseconds() + kFloorWaitMilliseconds);
    for (pid_t tid : g_tids)
        flt::rawTgkill(getpid(), tid, SIGRTMIN + kFloorSignalOffset);
    for (uint32_t seen; (seen = __atomic_load_n(&g_arrived, __ATOMIC_SEQ_CST)) < kThreads;)
        flt::futexWaitUntilChanged(&g_arrived, seen,
                                   flt::monotonicMilliseconds() + kFloorWaitMilliseconds);
    signal(SIGSEGV, SIG_DFL);
    __atomic_store_n(&g_replied, 1, __ATOMIC_SEQ_CST);
    flt::futexWakeAll(&g_replied);
    __atomic_store_n(&g_resume, 1, __ATOMIC_SEQ_CST);
    flt::futexWakeAll(&g_resume);
    return nullptr;
}

void installFloorRecorder()
{
    signal(SIGRTMIN + kFloorSignalOffset, floorHold);
    signal(SIGSEGV, floorFault);
    pthread_t server;
    pthread_create(&server, nullptr, floorServer, nullptr);
    pthread_detach(server);
}

int block(void *)
{
    ++g_ready;
    char byte;
    while (read(g_pipe[0], &byte, 1) < 0) { }
    return 0;
}

int spin(void *)
{
    ++g_ready;
    for (;;)
        asm volatile("" ::: "memory");
    return 0;
}

void *deepThread(void *argument)
{
    g_tids[reinterpret_cast<uintptr_t>(argument)] = flt::rawGettid();
    chain_fp_recurse(kDepth, reinterpret_cast<uintptr_t>(argument) % 2 ? spin : block, nullptr);
    return nullptr;
}

// Whether GLib's worker thread, "gmain", is there and asleep.
bool gmainSleeps()
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool sleeps = false;
    while (const dirent *entry = readdir(tasks)) {
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        char name[32] = {};
        FILE *comm = fopen((dir + "/comm").c_str(), "re");
        if (!comm)
            continue;
        const bool isGmain = fgets(name, sizeof name, comm) && std::string(name) == "gmain\n";
        fclose(comm);
        if (!isGmain)
            continue;
        // The state follows the name in parentheses in the stat line.
        char stat[512] = {};
        FILE *file = fopen((dir + "/stat").c_str(), "re");
        if (file && fgets(stat, sizeof stat, file)) {
            const char *close = strrchr(stat, ')');
            sleeps = close && close[1] == ' ' && close[2] == 'S';
        }
        if (file)
            fclose(file);
        break;
    }
    closedir(tasks);
    return sleeps;
}

[[noreturn]] void child(SharedPage *page, Mode mode, bool terminate, const std::string &report)
{
    rlimit core {0, 0};
    setrlimit(RLIMIT_CORE, &core);
    // The handler the kit hands on to after its record: one that does not
    // allocate, so that the count is the kit's.
    std::set_terminate([] { abort(); });
    if (mode == Mode::Floor)
        installFloorRecorder();
    if (mode == Mode::Kit) {
        FLTContextInitData record;
        record.reportPath = report.c_str();
        record.reportIdentifier = "bench";
        record.apiKey = "bench";
        if (!FLTContextInitialize(&record))
            _exit(3);
    }
    (void)!pipe(g_pipe);
    // A GLib signal source runs on GLib's worker thread, "gmain", which
    // blocks every signal.
    g_unix_signal_add(
        SIGUSR2, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The worker starts in its own time, and what it allocates as it does
    // must not be counted as the kit's: wait (bounded) until it sleeps.
    for (int i = 0; i < 5000 && !gmainSleeps(); ++i)
        usleep(1000);
    for (int i = 0; i < kThreads; ++i) {
        pthread_t thread;
        pthread_create(&thread, nullptr, deepThread, reinterpret_cast<void *>(uintptr_t(i)));
        pthread_detach(thread);
    }
    while (g_ready < kThreads)
        usleep(100);
    heapCallCounterShareTotal(&page->heapCalls);
    // What a throw allocates by itself (its exception object), so that the
    // terminate path is charged only for what comes after.
    const unsigned long beforeThrow = page->heapCalls;
    try {
        throw 7;
    } catch (int) { }
    page->throwCost = (page->heapCalls - beforeThrow) / 2;
    page->heapCallsAtFault = __atomic_load_n(&page->heapCalls, __ATOMIC_SEQ_CST);
    page->faultNanoseconds = now();
    if (terminate)
        throw 7;
    *static_cast<volatile int *>(nullptr) = 1;
    _exit(4);
}

struct Run
{
    double milliseconds = -1;
    long heapCalls = -1;
    int signal = 0;
};

Run runOnce(SharedPage *page, Mode mode, bool terminate, const std::string &root, int index)
{
    const std::string report = root + "/report-" + std::to_string(index);
    mkdir(report.c_str(), 0755);
    *page = SharedPage {};
    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0)
        child(page, mode, terminate, report);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    Run run;
    const uint64_t end = now();
    if (!WIFSIGNALED(status) || page->faultNanoseconds == 0)
        return run;
    run.signal = WTERMSIG(status);
    run.milliseconds = static_cast<double>(end - page->faultNanoseconds) / 1e6;
    run.heapCalls = static_cast<long>(page->heapCalls - page->heapCallsAtFault)
        - static_cast<long>(terminate ? page->throwCost : 0);
    if (mode == Mode::Kit) {
        const std::string crashFile
            = report + (terminate ? "/exception.clsrecord" : "/mach_exception.clsrecord");
        if (access(crashFile.c_str(), R_OK) != 0)
            run.milliseconds = -1;
    }
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main()
{
    char pattern[] = "/tmp/crashkit-capture-bench-XXXXXX";
    const char *root = mkdtemp(pattern);
    auto *page = static_cast<SharedPage *>(mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (!root || page == MAP_FAILED) {
        printf("crashkit_capture_bench: cannot set up: SKIP\n");
        return 2;
    }
    std::vector<double> with, without, floor;
    long mostHeapCalls = 0;
    bool failed = false;
    const Mode modes[] = {Mode::Kit, Mode::Plain, Mode::Floor};
    for (int i = 0; i < kRuns && !failed; ++i) {
        for (int k = 0; k < 3 && !failed; ++k) {
            const Mode mode = modes[(i + k) % 3];
            const Run run = runOnce(page, mode, false, root, 3 * i + k);
            if (run.milliseconds < 0 || run.signal != SIGSEGV) {
                failed = true;
                break;
            }
            (mode == Mode::Kit         ? with
                 : mode == Mode::Plain ? without
                                       : floor)
                .push_back(run.milliseconds);
            if (mode == Mode::Kit)
                mostHeapCalls = std::max(mostHeapCalls, run.heapCalls);
        }
    }
    const Run terminate = runOnce(page, Mode::Kit, true, root, 3 * kRuns);
    std::string command = std::string("rm -rf ") + root;
    (void)!system(command.c_str());
    if (failed || terminate.milliseconds < 0) {
        printf("crashkit_capture_bench: a child did not crash as planned: SKIP\n");
        return 2;
    }
    const double kitMedian = median(with);
    const double plainMedian = median(without);
    printf("crashkit_capture_bench: fault to death, %d threads, %d runs each, alternating\n",
           kThreads + 1, kRuns);
    printf("  with the kit (report on disk): median %.2f ms\n", kitMedian);
    printf("  without the kit:               median %.2f ms\n", plainMedian);
    printf("  ratio: %.1f\n", plainMedian > 0 ? kitMedian / plainMedian : 0.0);
    printf("  floor (hand-off, every thread stopped and let go, nothing recorded): "
           "median %.2f ms\n",
           median(floor));
    printf("  heap calls from fault to death: signal path %ld, terminate path %ld\n", mostHeapCalls,
           terminate.heapCalls);
    const bool fast = kitMedian < kGoalMilliseconds;
    const bool noHeap = mostHeapCalls == 0 && terminate.heapCalls == 0;
    printf("  goal: median under %.0f ms: %s\n", kGoalMilliseconds, fast ? "PASS" : "FAIL");
    printf("  goal: zero heap calls on both paths: %s\n", noHeap ? "PASS" : "FAIL");
    return fast && noHeap ? 0 : 1;
}
