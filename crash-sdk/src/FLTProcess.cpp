/*
 * Takes a snapshot of the process's threads and resource use at crash time and writes it as
 * sections of a report file. A thread table in the shared context carries the state.
 * Initialisation fills it with thread ids, suspension signals the threads and waits while their
 * handlers park and publish their registers, and recording then reads those registers and walks
 * the stacks. Resuming must come after recording, because a published context lives on the parked
 * thread's stack. A thread that could not be parked is read from /proc instead, which yields just
 * a stack and an instruction pointer. The remaining functions write names, the abort message and
 * memory figures.
 */
#include "Faultline/FLTProcess.h"

#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTContext.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUnwind.h"

#include "FLTCrashSafeIO.h"
#include "FLTThreadLabels.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A run of this many identical return addresses is taken for a runaway
// recursion: the rest of the run is left out of the stack.
constexpr uint32_t kRecursionRepeatLimit = 10;
// Counts the terminator, so at most 1023 characters of the message are kept.
constexpr size_t kAbortMessageLimit = 1024;

// Must match the record layout that the getdents64 system call fills in. The name is
// null-terminated, and reclen spans the whole record with its padding, so it is the distance to
// the next one.
struct LinuxDirent64
{
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[];
};

// Gives null until a context with a writable part exists. Callers treat that as having no threads
// to work on.
FLTThreadTable *threadTable()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    return context && context->writable ? &context->writable->capture.threads : nullptr;
}

// Zero means that no signal was reserved. Suspension then signals nobody and the threads are read
// from /proc.
int reservedThreadSignal()
{
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    return context && context->writable ? context->writable->capture.threadSignal : 0;
}

// The real-time signal's handler: parks the thread with its context
// published until the recorder lets it go (or gives up on it).
void holdThread(int, siginfo_t *, void *ucontext)
{
    // The handler interrupts arbitrary code that may be about to look at errno, and the waits
    // below can change it.
    const int savedErrno = errno;
    FLTThreadTable *table = threadTable();
    const pid_t tid = flt::rawGettid();
    // Pairs with the release store in FLTProcessInit, so the slots up to this count are seen
    // filled in. While the table is being refilled the count is 0 and the handler returns at once.
    const uint32_t count = table ? __atomic_load_n(&table->count, __ATOMIC_ACQUIRE) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        FLTThreadSlot &slot = table->slots[i];
        if (slot.tid != tid)
            continue;
        // Stored before the state changes to arrived: a recorder that sees the arrived state must
        // also find the context address.
        __atomic_store_n(&slot.ucontext, reinterpret_cast<uint64_t>(ucontext), __ATOMIC_RELEASE);
        uint32_t expected = FLTThreadSlotPending;
        // Succeeds only from the pending state. A thread that answers after the recorder gave up
        // on it finds another state here and goes on running instead of parking for a recorder
        // that no longer counts on it.
        if (__atomic_compare_exchange_n(&slot.state, &expected, FLTThreadSlotArrived, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            // The counter is also the futex word on which FLTProcessSuspendAllOtherThreads sleeps,
            // so it has to change before the wake.
            __atomic_add_fetch(&table->arrived, 1, __ATOMIC_ACQ_REL);
            flt::futexWakeAll(&table->arrived);
            // Staying inside the handler is what keeps the published context valid. The deadline
            // frees the thread even if the recorder never sets the resume word.
            flt::futexWaitUntilChanged(&table->resume, 0,
                                       flt::monotonicMilliseconds() + FLTProcessHoldMilliseconds);
        }
        break;
    }
    errno = savedErrno;
}

// Fills the slots from index 0 and returns how many were filled, or 0 when the listing fails. The
// slots are written without atomics, which relies on the caller having set the published count to
// 0 first.
uint32_t listThreads(FLTThreadTable *table)
{
    struct Listing
    {
        FLTThreadTable *table;
        uint32_t count;
    } listing {table, 0};
    // The lambda captures nothing, so that it converts to a plain function pointer. Its state
    // travels through the context argument.
    if (!FLTProcessEnumerateThreadIds(
            [](int32_t tid, void *context) {
                auto &listing = *static_cast<Listing *>(context);
                if (listing.count < FLTThreadTableSize) {
                    FLTThreadSlot &slot = listing.table->slots[listing.count++];
                    slot.tid = tid;
                    slot.state = FLTThreadSlotIdle;
                    slot.ucontext = 0;
                }
            },
            &listing)) {
        FLTSDKLogWarn("Error: unable to get task threads");
        return 0;
    }
    if (listing.count == FLTThreadTableSize)
        FLTSDKLogWarn("More threads than %u, the rest are left out", FLTThreadTableSize);
    return listing.count;
}

} // namespace

// Looks up the thread's blocked-signal mask in its /proc status. An unreadable status counts as
// not blocked: the signal is then sent anyway, and the wait's deadline covers a thread that does
// not answer.
bool FLTProcessThreadBlocksSignal(pid_t tid, int signal)
{
    char path[64];
    flt::taskPath(path, sizeof path, tid, "status");
    char status[2048];
    if (flt::readSmallFile(path, status, sizeof status) < 0)
        return false;
    uint64_t blocked = 0;
    if (!flt::findLineValue(status, "SigBlk:", 16, &blocked))
        return false;
    // Signal n is bit n - 1 of the mask. For signal 38 the mask 0x2000000000 shifted right by 37
    // leaves 1, so it is blocked. The range is tested first because a shift by a negative count or
    // by 64 and more is undefined.
    return signal > 0 && signal <= 64 && (blocked >> (signal - 1)) & 1u;
}

namespace {

// Stack and instruction pointers of a thread that is not running, from
// its /proc syscall file ("nr args... sp pc", or "-1 sp pc").
bool stateFromSyscallFile(pid_t tid, FLTMachineContext *out)
{
    char path[64];
    flt::taskPath(path, sizeof path, tid, "syscall");
    char text[256];
    const ssize_t length = flt::readSmallFile(path, text, sizeof text);
    if (length <= 0)
        return false;
    // A sliding pair that ends up with the last two hexadecimal numbers of the line. For "0 0x3
    // 0x7ffd10 0x7ffd08 0x401234" it finishes as 0x7ffd08 and 0x401234, the stack and instruction
    // pointers. The decimal call number has no 0x and is passed over.
    uint64_t values[2] = {0, 0};
    int found = 0;
    for (ssize_t i = 0; i < length; ++i) {
        if (text[i] == '0' && text[i + 1] == 'x') {
            uint64_t value = 0;
            ssize_t j = i + 2;
            for (; j < length; ++j) {
                const uint8_t digit = static_cast<uint8_t>(
                    (text[j] >= '0' && text[j] <= '9')       ? text[j] - '0'
                        : (text[j] >= 'a' && text[j] <= 'f') ? text[j] - 'a' + 10
                                                             : 255);
                if (digit == 255)
                    break;
                value = value * 16 + digit;
            }
            values[0] = values[1];
            values[1] = value;
            ++found;
            // Leaves i on the separator after the number, and the loop's own increment steps past
            // it.
            i = j;
        }
    }
    // A thread that is running shows the word "running" and no numbers, so it ends here.
    if (found < 2)
        return false;
    // No other register is known from this source. The rest keep the zeros that
    // FLTProcessGetThreadState put there.
    out->ss.rsp = values[0];
    out->ss.rip = values[1];
    // An address in the first page cannot be a real stack or code address. The output has been
    // written by now, so the caller clears it again on failure.
    return out->ss.rip >= 4096 && out->ss.rsp >= 4096;
}

// Also called for a thread whose state could not be read. Its registers are then written as zeros,
// which keeps the shape of the entry the same.
void writeRegisters(FLTFile *file, const FLTThreadState &s)
{
    FLTFileWriteHashKey(file, "registers");
    FLTFileWriteHashStart(file);
    const struct
    {
        const char *name;
        uint64_t value;
    } registers[] = {
        {"rax", s.rax}, {"rbx", s.rbx}, {"rcx", s.rcx},       {"rdx", s.rdx}, {"rdi", s.rdi},
        {"rsi", s.rsi}, {"rbp", s.rbp}, {"rsp", s.rsp},       {"r8", s.r8},   {"r9", s.r9},
        {"r10", s.r10}, {"r11", s.r11}, {"r12", s.r12},       {"r13", s.r13}, {"r14", s.r14},
        {"r15", s.r15}, {"rip", s.rip}, {"rflags", s.rflags}, {"cs", s.cs},   {"fs", s.fs},
        {"gs", s.gs},
    };
    for (const auto &reg : registers)
        FLTFileWriteHashEntryUint64(file, reg.name, reg.value);
    FLTFileWriteHashEnd(file);
}

// Walks the stack and writes one address per frame, leaving out the tail of the first long run of
// identical addresses and reporting it as a repeated address with a count. With known false the
// array is written empty. The log level is raised during such a run and put back afterwards.
void writeStackTrace(FLTFile *file, const FLTMachineContext &state, bool known, bool crashed)
{
    FLTFileWriteHashKey(file, "stacktrace");
    FLTFileWriteArrayStart(file);
    uint64_t repeatedPC = 0;
    uint32_t repeatCount = 0;
    bool suppressing = false;
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    // The fallback of 1 is never stored anywhere, since the writes of the level below are made
    // only when there is a context.
    const int savedLevel
        = context ? __atomic_load_n(&context->writable->minimumLogLevel, __ATOMIC_RELAXED) : 1;
    static FLTUnwindContext unwind; // one walk at a time: only the recorder runs here
    if (known && FLTUnwindInit(&unwind, &state)) {
        if (context && context->stackCopy)
            FLTUnwindUseStackBuffer(&unwind, context->stackCopy, FLTCaptureStackCopySize);
        while (FLTUnwindNextFrame(&unwind)) {
            const uint64_t pc = FLTUnwindGetPC(&unwind);
            // Before the step from this frame, which needs its image's tables.
            FLTBinaryImageSafeAddImageForAddress(pc);
            const uint32_t repeats = FLTUnwindGetRepeatCount(&unwind);
            // Still inside the run: the frame is counted but not written, and the last count seen
            // is the one reported.
            if (suppressing && pc == repeatedPC) {
                repeatCount = repeats;
                continue;
            }
            // The test for a zero repeatedPC limits this to one run per stack; a later run is
            // written out in full. If the count for an address reaches 10 and the run goes on to
            // 500, the frames from 10 onwards are dropped and repeat_count becomes 500. Raising
            // the log level keeps the many remaining steps from flooding the log.
            if (!suppressing && repeatedPC == 0 && repeats >= kRecursionRepeatLimit) {
                FLTSDKLogWarn("Possible infinite recursion - suppressing logging");
                if (context)
                    __atomic_store_n(&context->writable->minimumLogLevel, FLTSDKLogLevelWarn,
                                     __ATOMIC_RELAXED);
                suppressing = true;
                repeatedPC = pc;
                repeatCount = repeats;
                continue;
            }
            // The first different address ends the run. Logging returns to its former level and
            // this frame is written as usual.
            if (suppressing) {
                suppressing = false;
                if (context)
                    __atomic_store_n(&context->writable->minimumLogLevel, savedLevel,
                                     __ATOMIC_RELAXED);
            }
            FLTFileWriteArrayEntryUint64(file, pc);
        }
    } else if (known) {
        FLTSDKLogWarn("unable to init unwind context");
    }
    FLTFileWriteArrayEnd(file);
    if (crashed)
        FLTFileWriteHashEntryBoolean(file, "crashed", true);
    // Nonzero only if a run was suppressed, so an ordinary stack carries neither key.
    if (repeatedPC) {
        FLTFileWriteHashEntryUint64(file, "repeated_pc", repeatedPC);
        FLTFileWriteHashEntryUint64(file, "repeat_count", repeatCount);
    }
    // Needed when the stack ends while a run is still being suppressed. Without it the raised
    // level would stay in force for everything recorded afterwards.
    if (context)
        __atomic_store_n(&context->writable->minimumLogLevel, savedLevel, __ATOMIC_RELAXED);
}

} // namespace

// Reads the directory with the raw system call into a buffer on the stack, because opendir would
// allocate from a heap that a crash may have left locked or damaged. False means that the
// directory could not be opened. A read error later ends the listing like its normal end, with the
// threads visited so far.
bool FLTProcessEnumerateThreadIds(void (*visit)(int32_t tid, void *context), void *context)
{
    const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The records are read in place and begin with 64-bit fields, hence the alignment.
    alignas(8) char buffer[2048];
    for (;;) {
        const long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer + at);
            // Advanced before the name is looked at, so that skipping an entry cannot leave the
            // loop on the same record.
            at += entry->reclen;
            // Passes over "." and "..", which the kernel lists along with the thread ids.
            if (entry->name[0] < '0' || entry->name[0] > '9')
                continue;
            int32_t tid = 0;
            for (const char *c = entry->name; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + (*c - '0');
            visit(tid, context);
        }
    }
    close(fd);
    return true;
}

// Free means that the default action is in place. A signal set to be ignored counts as taken, and
// so does one whose action cannot be queried. Which of the two handler fields is meaningful
// depends on SA_SIGINFO.
bool FLTProcessSignalIsFree(int signal)
{
    struct sigaction current
    { };
    if (sigaction(signal, nullptr, &current) != 0)
        return false;
    return (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction == nullptr
                                           : current.sa_handler == SIG_DFL;
}

// Installs holdThread on the first free real-time signal and returns its number, or 0 if there is
// none. The handler applies to the whole process, so it has to be in place before
// FLTProcessSuspendAllOtherThreads sends that signal: the default action of a real-time signal
// ends the process.
int FLTProcessReserveThreadSignal()
{
    for (int signal = SIGRTMIN + 4; signal <= SIGRTMAX; ++signal) {
        if (!FLTProcessSignalIsFree(signal))
            continue;
        struct sigaction action
        { };
        action.sa_sigaction = holdThread;
        // SA_SIGINFO is what hands the handler the context with the registers. SA_RESTART lets
        // many interrupted system calls carry on after the hold instead of failing with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        if (sigaction(signal, &action, nullptr) == 0)
            return signal;
    }
    FLTSDKLogWarn("No real-time signal is free: threads are read from /proc only");
    return 0;
}

// The kernel reports the id of the tracing process, or 0 when there is none. An unreadable status
// is answered with false.
bool FLTProcessDebuggerAttached()
{
    char status[2048];
    if (flt::readSmallFile("/proc/self/status", status, sizeof status) < 0) {
        FLTSDKLogWarn("Unable to read the process status while checking for a tracer");
        return false;
    }
    uint64_t tracer = 0;
    return flt::findLineValue(status, "TracerPid:", 10, &tracer) && tracer != 0;
}

// Lists the threads and publishes them in the shared table; it must run before the other calls
// that take the process. The machine context is kept as a pointer, so it has to stay valid for as
// long as the process object is used. Returns false if there is no table or no thread was listed.
bool FLTProcessInit(FLTProcess *process, int32_t crashedTid,
                    const FLTMachineContext *machineContext)
{
    process->recordingTid = flt::rawGettid();
    process->crashedTid = crashedTid;
    process->machineContext = machineContext;
    process->threadCount = 0;
    FLTThreadTable *table = threadTable();
    if (!table)
        return false;
    // Hides the old slots while they are overwritten, so that a handler running late does not
    // match a half-written one. The new count is stored once the slots are complete.
    __atomic_store_n(&table->count, 0, __ATOMIC_RELEASE);
    process->threadCount = listThreads(table);
    __atomic_store_n(&table->count, process->threadCount, __ATOMIC_RELEASE);
    return process->threadCount > 0;
}

// Nothing to release: the thread table belongs to the shared context and not to the process
// object.
void FLTProcessDestroy(FLTProcess *)
{ }

// Parks the threads other than the recording and the crashed one. False means that a signal could
// not be sent or a thread did not answer in time; recording can go on all the same. Threads passed
// over because they block the signal do not affect the result.
bool FLTProcessSuspendAllOtherThreads(FLTProcess *process)
{
    FLTThreadTable *table = threadTable();
    const int signal = reservedThreadSignal();
    if (!table)
        return false;
    // Both words are reset before the first signal goes out. A resume word left at 1 by an earlier
    // hold would let the handlers return at once, and an old arrival count would end the wait too
    // early.
    __atomic_store_n(&table->resume, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&table->arrived, 0, __ATOMIC_RELEASE);
    const pid_t pid = flt::rawGetpid();
    uint32_t signalled = 0;
    bool allSent = true;
    for (uint32_t i = 0; i < process->threadCount; ++i) {
        FLTThreadSlot &slot = table->slots[i];
        // The recording thread would park itself with nobody left to release it, and the crashed
        // thread's registers were handed in at initialisation.
        if (slot.tid == process->recordingTid || slot.tid == process->crashedTid || !signal)
            continue;
        // Such a thread could not answer and would use up the whole wait, and the signal would
        // stay pending until it was unblocked.
        if (FLTProcessThreadBlocksSignal(slot.tid, signal))
            continue;
        // Set before sending, because the handler can run before the call returns and accepts only
        // a pending slot.
        __atomic_store_n(&slot.state, FLTThreadSlotPending, __ATOMIC_RELEASE);
        if (flt::rawTgkill(pid, slot.tid, signal) == 0) {
            ++signalled;
        } else {
            // The thread may have ended since it was listed. It is not counted, so the wait below
            // does not expect it.
            __atomic_store_n(&slot.state, FLTThreadSlotGivenUp, __ATOMIC_RELEASE);
            allSent = false;
        }
    }
    // One deadline shared by all threads, so the total wait does not grow with their number.
    const uint64_t deadline = flt::monotonicMilliseconds() + FLTProcessAnswerWaitMilliseconds;
    for (uint32_t arrived = __atomic_load_n(&table->arrived, __ATOMIC_ACQUIRE); arrived < signalled;
         arrived = __atomic_load_n(&table->arrived, __ATOMIC_ACQUIRE)) {
        // Passing the count just read means that an arrival between the load and the sleep is
        // noticed: the word no longer matches and the wait returns.
        if (!flt::futexWaitUntilChanged(&table->arrived, arrived, deadline))
            break;
    }
    // Whoever has not answered by now is read from /proc instead.
    for (uint32_t i = 0; i < process->threadCount; ++i) {
        // An exchange and not a plain store, since a thread may arrive at this very moment. Either
        // the handler's exchange wins and the slot stays arrived, or this one wins and the thread
        // does not park.
        uint32_t expected = FLTThreadSlotPending;
        if (__atomic_compare_exchange_n(&table->slots[i].state, &expected, FLTThreadSlotGivenUp,
                                        false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            FLTSDKLogWarn("thread %d did not answer", table->slots[i].tid);
            allSent = false;
        }
    }
    return allSent;
}

// Lets the parked threads return from their handlers. From then on the context addresses in the
// slots are stale, so the thread states must have been read before.
bool FLTProcessResumeAllOtherThreads(FLTProcess *)
{
    FLTThreadTable *table = threadTable();
    if (!table)
        return false;
    // Stored before the wake, so that a thread just about to sleep sees the changed word and does
    // not wait.
    __atomic_store_n(&table->resume, 1, __ATOMIC_RELEASE);
    flt::futexWakeAll(&table->resume);
    return true;
}

// Tries the sources from best to poorest: the crash context, a live capture, the parked thread's
// context and last the /proc file. On failure a valid output is left zeroed.
bool FLTProcessGetThreadState(const FLTProcess *process, uint32_t index, FLTMachineContext *out)
{
    if (reinterpret_cast<uintptr_t>(out) < 4096) {
        FLTSDKLogError("invalid context supplied");
        return false;
    }
    memset(out, 0, sizeof *out);
    FLTThreadTable *table = threadTable();
    if (!table || index >= process->threadCount)
        return false;
    const FLTThreadSlot &slot = table->slots[index];
    // Tested before the recording thread, because the two may be the same. The registers at the
    // crash are wanted then, not those of the code doing the recording.
    if (slot.tid == process->crashedTid && process->machineContext) {
        *out = *process->machineContext;
        return true;
    }
    if (slot.tid == process->recordingTid) {
        FLTSDKLogWarn("Faking current thread");
        FLTThreadStateCaptureCurrent(&out->ss);
        return true;
    }
    // Reading the state first, with acquire, guarantees that the context address stored before it
    // is visible.
    if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) == FLTThreadSlotArrived) {
        const uint64_t ucontext = __atomic_load_n(&slot.ucontext, __ATOMIC_ACQUIRE);
        if (ucontext >= 4096) {
            FLTMachineContextFromUContext(reinterpret_cast<const ucontext_t *>(ucontext), out);
            return true;
        }
    }
    // Reached by threads that block the signal, did not answer or were never signalled.
    if (stateFromSyscallFile(slot.tid, out))
        return true;
    FLTSDKLogError("failed to get thread state");
    memset(out, 0, sizeof *out);
    return false;
}

// Writes one entry per slot in table order. The queue-name and thread-name sections follow the
// same order, so the three are matched by index. False tells that some thread's state was missing,
// though the section is still complete.
bool FLTProcessRecordAllThreads(FLTProcess *process, FLTFile *file)
{
    FLTFileWriteSectionStart(file, FLTSectionThreads);
    FLTFileWriteArrayStart(file);
    bool allKnown = true;
    FLTThreadTable *table = threadTable();
    for (uint32_t i = 0; table && i < process->threadCount; ++i) {
        FLTSDKLogInfo("recording thread %u data", i);
        FLTMachineContext state;
        bool known;
        const int32_t tid = table->slots[i].tid;
        if (tid == process->recordingTid
            && !(tid == process->crashedTid && process->machineContext)) {
            // Taken here, in a frame that stays put while the stack is walked.
            FLTSDKLogWarn("Faking current thread");
            memset(&state, 0, sizeof state);
            FLTThreadStateCaptureCurrent(&state.ss);
            known = true;
        } else {
            known = FLTProcessGetThreadState(process, i, &state);
        }
        if (!known) {
            // What is known is still written, and the later threads follow.
            FLTSDKLogError("unable to get thread state");
            allKnown = false;
        }
        FLTFileWriteHashStart(file);
        writeRegisters(file, state.ss);
        writeStackTrace(file, state, known, table->slots[i].tid == process->crashedTid);
        FLTFileWriteHashEnd(file);
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
    FLTSDKLogInfo("completed recording all thread data");
    return allKnown;
}

// The keys and the array are written even when there is no message, so that the section keeps its
// shape.
void FLTProcessRecordRuntimeInfo(FLTProcess *, FLTFile *file)
{
    FLTFileWriteSectionStart(file, FLTSectionRuntime);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "objc_selector", "");
    FLTFileWriteHashKey(file, "crash_info_entries");
    FLTFileWriteArrayStart(file);
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    // The address of a variable that in turn holds the pointer to the message, hence the two
    // stages of reading. Both go through FLTReadMemory, as memory in a crashed process may not be
    // readable.
    const uint64_t messageVariable = context ? context->writable->capture.abortMessage : 0;
    uint64_t message = 0;
    if (messageVariable && FLTReadMemory(messageVariable, &message, sizeof message) && message) {
        // { uint32 size; char text[]; }: the text the C library printed
        // before aborting (a failed assertion, a heap corruption).
        char text[kAbortMessageLimit];
        size_t length = 0;
        // Reads one byte at a time, so that text running up against unreadable memory is kept as
        // far as it goes. The offset of 4 skips the size field, which is not used as a bound.
        while (length + 1 < sizeof text && FLTReadMemory(message + 4 + length, text + length, 1)
               && text[length])
            ++length;
        text[length] = '\0';
        if (length > 0)
            FLTFileWriteArrayEntryHexEncodedString(file, text);
        else
            FLTSDKLogError("Failed to copy crash info string");
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

// Writes one label per slot, in the same order as the threads section.
void FLTProcessRecordDispatchQueueNames(FLTProcess *process, FLTFile *file)
{
    FLTFileWriteSectionStart(file, FLTSectionDispatchQueueNames);
    FLTFileWriteArrayStart(file);
    FLTThreadTable *table = threadTable();
    for (uint32_t i = 0; table && i < process->threadCount; ++i) {
        char label[128];
        FLTThreadLabelsRead(table->slots[i].tid, label, sizeof label);
        FLTFileWriteArrayEntryString(file, label);
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTProcessRecordThreadNames(FLTProcess *process, FLTFile *file)
{
    FLTFileWriteSectionStart(file, FLTSectionThreadNames);
    FLTFileWriteArrayStart(file);
    FLTThreadTable *table = threadTable();
    for (uint32_t i = 0; table && i < process->threadCount; ++i) {
        char path[64];
        flt::taskPath(path, sizeof path, table->slots[i].tid, "comm");
        char name[64];
        const ssize_t length = flt::readSmallFile(path, name, sizeof name);
        // A thread that has ended or cannot be read still gets an empty name, which keeps later
        // names at their proper index. The kernel ends the name with a newline, removed below.
        if (length <= 0)
            name[0] = '\0';
        else if (name[length - 1] == '\n')
            name[length - 1] = '\0';
        FLTFileWriteArrayEntryString(file, name);
    }
    FLTFileWriteArrayEnd(file);
    FLTFileWriteSectionEnd(file);
}

// Reports system-wide figures in bytes, converted from the kB of /proc/meminfo. The outputs are
// written only on success.
bool FLTProcessGetMemoryUsage(uint64_t *active, uint64_t *inactive, uint64_t *wired,
                              uint64_t *freeBytes)
{
    if (!active || !inactive || !wired || !freeBytes) {
        FLTSDKLogWarn("Invalid pointers");
        return false;
    }
    char meminfo[4096];
    if (flt::readSmallFile("/proc/meminfo", meminfo, sizeof meminfo) <= 0) {
        FLTSDKLogWarn("Failed to get vm statistics");
        return false;
    }
    uint64_t kb[4] = {0, 0, 0, 0};
    const bool found = flt::findLineValue(meminfo, "Active:", 10, &kb[0])
        && flt::findLineValue(meminfo, "Inactive:", 10, &kb[1])
        && flt::findLineValue(meminfo, "MemFree:", 10, &kb[3]);
    // Kept out of the chain above, so a system that does not list this line does not make the call
    // fail.
    flt::findLineValue(meminfo, "Mlocked:", 10, &kb[2]);
    if (!found) {
        FLTSDKLogWarn("Failed to get vm statistics");
        return false;
    }
    *active = kb[0] * 1024;
    *inactive = kb[1] * 1024;
    *wired = kb[2] * 1024;
    *freeBytes = kb[3] * 1024;
    return true;
}

// Sizes are returned in bytes and times in microseconds: 1 s and 500000 us of user time give
// 1500000.
bool FLTProcessGetInfo(uint64_t *virtualBytes, uint64_t *residentBytes, uint64_t *userTime,
                       uint64_t *systemTime)
{
    if (!virtualBytes || !residentBytes || !userTime || !systemTime) {
        FLTSDKLogWarn("Invalid pointers");
        return false;
    }
    char statm[256];
    rusage usage {};
    if (flt::readSmallFile("/proc/self/statm", statm, sizeof statm) <= 0
        || getrusage(RUSAGE_SELF, &usage) != 0) {
        FLTSDKLogWarn("Failed to get task info");
        return false;
    }
    // The first two numbers of statm are the total and the resident size in pages. With 4096-byte
    // pages, "2500 300" gives 10240000 and 1228800 bytes.
    uint64_t pages[2] = {0, 0};
    const char *at = statm;
    for (uint64_t &value : pages) {
        while (*at == ' ')
            ++at;
        for (; *at >= '0' && *at <= '9'; ++at)
            value = value * 10 + static_cast<uint64_t>(*at - '0');
    }
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    const uint64_t pageSize = context && context->host.pageSize ? context->host.pageSize : 4096;
    *virtualBytes = pages[0] * pageSize;
    *residentBytes = pages[1] * pageSize;
    *userTime = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000u
        + static_cast<uint64_t>(usage.ru_utime.tv_usec);
    *systemTime = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000u
        + static_cast<uint64_t>(usage.ru_stime.tv_usec);
    return true;
}

// Both sets of figures are collected before the section is opened, so a failure leaves nothing
// half-written in the file.
bool FLTProcessRecordStats(FLTProcess *, FLTFile *file)
{
    uint64_t active, inactive, wired, freeBytes;
    if (!FLTProcessGetMemoryUsage(&active, &inactive, &wired, &freeBytes)) {
        FLTSDKLogWarn("Unable to get process memory usage");
        return false;
    }
    uint64_t virtualBytes, residentBytes, userTime, systemTime;
    if (!FLTProcessGetInfo(&virtualBytes, &residentBytes, &userTime, &systemTime)) {
        FLTSDKLogWarn("Unable to get process stats");
        return false;
    }
    FLTFileWriteSectionStart(file, FLTSectionProcessStats);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryUint64(file, "active", active);
    FLTFileWriteHashEntryUint64(file, "inactive", inactive);
    FLTFileWriteHashEntryUint64(file, "wired", wired);
    FLTFileWriteHashEntryUint64(file, "freeMem", freeBytes);
    FLTFileWriteHashEntryUint64(file, "free_mem", freeBytes);
    FLTFileWriteHashEntryUint64(file, "virtual", virtualBytes);
    FLTFileWriteHashEntryUint64(file, "resident", residentBytes);
    FLTFileWriteHashEntryUint64(file, "user_time", userTime);
    FLTFileWriteHashEntryUint64(file, "sys_time", systemTime);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
    return true;
}
