/*
 * Builds the process-wide crash context, installs the crash handlers and writes the report
 * sections that need all other threads held. FLTContextInitialize runs once on the starting
 * thread: it allocates the context, installs the handlers unless a debugger or sanitizer is
 * present, starts user logging, writes the metadata, sets the initialised flag and protects the
 * memory. State that changes later sits in a separate writable block, including the word that
 * records which thread crashed first. At crash time FLTHandler suspends the other threads, records
 * them and lets them run again.
 */
#include "Faultline/FLTContext.h"

#include "Faultline/FLTAllocator.h"
#include "Faultline/FLTBinaryImage.h"
#include "Faultline/FLTException.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTHost.h"
#include "Faultline/FLTMachException.h"
#include "Faultline/FLTProcess.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTSignal.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/FLTUtilities.h"

#include "pf/DispatchQueue.h"
#include "pf/Log.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

FLTContext *fltContext = nullptr;

namespace {

// Sized for everything the crash context keeps: the two signal-handling
// stacks, the writable block with the image and thread tables, and the
// record paths.
constexpr size_t kWritableRegionSize = 2 * FLTCaptureStackSize + FLTCaptureRecordBufferSize
    + FLTCaptureStackCopySize + sizeof(FLTWritableContext) + 4096;
// Has to hold the context structure and the five record paths built from the report path. A new
// allocation from either region needs its size allowed for in these constants.
constexpr size_t kReadonlyRegionSize = 17064;

constexpr const char *kGenerator = "Faultline Mac SDK/3.8.6";
constexpr const char *kBuildVersion = "124";
constexpr const char *kDisplayVersion = "3.8.6";

// Sampled once in FLTContextInitialize, so a debugger that attaches or detaches later does not
// change it.
bool g_debuggerAttached = false;
// Set with release order after the installers have returned and read with acquire order, so a
// thread that sees true also sees the state they wrote.
bool g_handlersInstalled = false;

// A sanitizer's runtime keeps the fatal signals, their alternate stacks and
// the thread start of its program for its own reports: the kit's handlers
// would replace them, so those builds record no crashes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerOwnsSignals = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in a nested condition because a preprocessor without __has_feature could
// not parse its call form, even behind a defined() check on the same line.
constexpr bool kSanitizerOwnsSignals = true;
#else
constexpr bool kSanitizerOwnsSignals = false;
#endif
#else
constexpr bool kSanitizerOwnsSignals = false;
#endif

// The start and end calls must stay paired and nested, hash inside section. betaToken is null when
// the start was given no token.
void writeIdentity(FLTFile *file, const FLTContextInitData *record)
{
    FLTFileWriteSectionStart(file, FLTSectionIdentity);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "generator", kGenerator);
    FLTFileWriteHashEntryString(file, "build_version", kBuildVersion);
    FLTFileWriteHashEntryString(file, "display_version", kDisplayVersion);
    FLTFileWriteHashEntryString(file, "api_key", record->apiKey);
    FLTFileWriteHashEntryUint64(file, "started_at", static_cast<uint64_t>(time(nullptr)));
    FLTFileWriteHashEntryString(file, "session_id", record->reportIdentifier);
    FLTFileWriteHashEntryString(file, "install_id", record->installIdentifier);
    FLTFileWriteHashEntryString(file, "beta_token", record->betaToken);
    FLTFileWriteHashEntryBoolean(file, "absolute_log_timestamps", true);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void writeApplication(FLTFile *file, const FLTContextInitData *record)
{
    FLTFileWriteSectionStart(file, FLTSectionApplication);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "bundle_id", record->bundleIdentifier);
    FLTFileWriteHashEntryString(file, "custom_bundle_id", record->customBundleIdentifier);
    FLTFileWriteHashEntryString(file, "build_version", record->buildVersion);
    FLTFileWriteHashEntryString(file, "display_version", record->displayVersion);
    FLTFileWriteHashEntryString(file, "extension_id", record->extensionIdentifier);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

} // namespace

bool FLTContextIsInitialized()
{
    return FLTContextGetIfInitialized() != nullptr;
}

// Joins the two parts with exactly one slash if the directory has none at its end: "/a/b" and "c"
// take 4 + 1 + 1 + 1 = 7 bytes. An empty directory also gets a slash and gives "/c". The result is
// owned by the allocator, so callers do not free it.
const char *FLTContextCopyPath(FLTAllocator *allocator, const char *directory, const char *fileName)
{
    const size_t directoryLength = strlen(directory);
    const size_t nameLength = strlen(fileName);
    const bool needsSlash = directoryLength == 0 || directory[directoryLength - 1] != '/';
    const size_t size = directoryLength + (needsSlash ? 1 : 0) + nameLength + 1;
    auto *path = static_cast<char *>(
        FLTAllocatorSafeAllocate(allocator, size, FLTAllocationRegionReadonly));
    if (!path)
        return nullptr;
    memcpy(path, directory, directoryLength);
    size_t at = directoryLength;
    if (needsSlash)
        path[at++] = '/';
    // The extra byte copies the terminating zero along with the name.
    memcpy(path + at, fileName, nameLength + 1);
    return path;
}

// Leaves the context published but not yet initialised; FLTContextMarkInitialized must follow once
// the rest is set up. Returns null for a null or very low report path.
FLTContext *FLTContextCreateFoundation(const char *reportPath)
{
    if (reinterpret_cast<uintptr_t>(reportPath) < 4096)
        return nullptr;
    FLTReadMemoryInit();
    FLTAllocator *allocator = FLTAllocatorCreate(kWritableRegionSize, kReadonlyRegionSize);
    auto *context = static_cast<FLTContext *>(
        FLTAllocatorSafeAllocate(allocator, sizeof(FLTContext), FLTAllocationRegionReadonly));
    memset(context, 0, sizeof *context);
    context->allocator = allocator;
    auto *writable = static_cast<FLTWritableContext *>(FLTAllocatorSafeAllocate(
        allocator, sizeof(FLTWritableContext), FLTAllocationRegionWritable));
    memset(writable, 0, sizeof *writable);
    // After the clearing above, the descriptors would be 0, which is a valid descriptor number. -1
    // marks them as not open.
    writable->sdkLogFd = -1;
    writable->minimumLogLevel = 1;
    writable->binaryImagesFd = -1;
    context->writable = writable;
    __atomic_store_n(&context->initialized, 0, __ATOMIC_SEQ_CST);

    context->sdkLogPath = FLTContextCopyPath(allocator, reportPath, FLTSDKLogFile);
    context->binaryImagesPath = FLTContextCopyPath(allocator, reportPath, FLTBinaryImagesFile);
    context->signalPath = FLTContextCopyPath(allocator, reportPath, FLTSignalFile);
    context->machExceptionPath = FLTContextCopyPath(allocator, reportPath, FLTMachExceptionFile);
    context->exceptionPath = FLTContextCopyPath(allocator, reportPath, FLTExceptionFile);
    // Fresh anonymous memory: already zero.
    context->signalStack = static_cast<uint8_t *>(
        FLTAllocatorSafeAllocate(allocator, FLTCaptureStackSize, FLTAllocationRegionWritable));
    context->serverStack = static_cast<uint8_t *>(
        FLTAllocatorSafeAllocate(allocator, FLTCaptureStackSize, FLTAllocationRegionWritable));
    context->recordBuffer = static_cast<char *>(FLTAllocatorSafeAllocate(
        allocator, FLTCaptureRecordBufferSize, FLTAllocationRegionWritable));
    context->stackCopy = static_cast<uint8_t *>(
        FLTAllocatorSafeAllocate(allocator, FLTCaptureStackCopySize, FLTAllocationRegionWritable));
    // Removes a log left at the same path by an earlier run. A failure is just reported, since the
    // context can work without it.
    if (!FLTUnlinkIfExists(context->sdkLogPath))
        pf::log::warning("Faultline:Crash", "Unable to write initialize SDK write paths %s",
                         strerror(errno));
    // The queues live as long as the process, like the context.
    static auto *queues = new std::vector<std::shared_ptr<pf::DispatchQueue>>;
    queues->push_back(pf::DispatchQueue::create("com.trellis.faultline.mac.binary-images"));
    // The context keeps a plain pointer, which stays valid because the vector holds a shared
    // reference and is never destroyed.
    context->binaryImagesQueue = queues->back().get();

    // Published after the paths, stacks and buffers are in place, so a thread that loads the
    // pointer does not find a half-filled context.
    __atomic_store_n(&fltContext, context, __ATOMIC_SEQ_CST);
    FLTHostInitialize(context);
    return context;
}

void FLTContextMarkInitialized(FLTContext *context)
{
    if (context)
        __atomic_store_n(&context->initialized, 1, __ATOMIC_SEQ_CST);
}

bool FLTContextHasCrashed()
{
    FLTContext *context = FLTContextGetIfInitialized();
    return context && __atomic_load_n(&context->writable->crashed, __ATOMIC_ACQUIRE) != 0;
}

void FLTContextMarkHasCrashed()
{
    FLTContextMarkAndCheckIfCrashed();
}

// Returns false to the first caller and true to those after it. If thread 4211 comes first,
// crashed goes from 0 to 4211; thread 4300 then fails the exchange, gets true and leaves 4211 in
// place. A second crash on 4211 itself also gets true.
bool FLTContextMarkAndCheckIfCrashed()
{
    FLTContext *context = FLTContextGetIfInitialized();
    // Without an initialised context there is nowhere to record a crash, so the answer is the same
    // as for one already being handled.
    if (!context)
        return true;
    int32_t expected = 0;
    return !__atomic_compare_exchange_n(&context->writable->crashed, &expected,
                                        static_cast<int32_t>(syscall(SYS_gettid)), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

bool FLTContextDebuggerAttached()
{
    return g_debuggerAttached;
}

bool FLTContextHandlersInstalled()
{
    return __atomic_load_n(&g_handlersInstalled, __ATOMIC_ACQUIRE);
}

void FLTHandler(FLTFile *file, int32_t crashedTid, const FLTMachineContext *machineContext)
{
    FLTHandlerHoldingThreads(file, crashedTid, machineContext);
    FLTHandlerReleaseThreads();
}

// Passes no process object because the one used for the suspension was local to
// FLTHandlerHoldingThreads and is gone by now.
void FLTHandlerReleaseThreads()
{
    FLTProcessResumeAllOtherThreads(nullptr);
}

// Returns with the other threads still suspended, so the caller can do more work on a still
// process. It must call FLTHandlerReleaseThreads afterwards or they stay stopped.
void FLTHandlerHoldingThreads(FLTFile *file, int32_t crashedTid,
                              const FLTMachineContext *machineContext)
{
    FLTSDKLogMuteFrameTrace(true);
    FLTProcess process;
    FLTProcessInit(&process, crashedTid, machineContext);
    // A partial suspension is logged and the recording goes on, because an incomplete report is
    // still of more use than none.
    if (!FLTProcessSuspendAllOtherThreads(&process))
        FLTSDKLogWarn("Not every thread could be held");
    FLTProcessRecordAllThreads(&process, file);
    FLTProcessRecordRuntimeInfo(&process, file);
    FLTProcessRecordDispatchQueueNames(&process, file);
    FLTProcessRecordThreadNames(&process, file);
    FLTProcessRecordStats(&process, file);
    FLTHostRecordStorage(file);
    FLTProcessDestroy(&process);
    FLTSDKLogMuteFrameTrace(false);
}

void FLTContextRecordMetadata(const char *reportPath, const FLTContextInitData *record)
{
    // Loads the pointer directly instead of through FLTContextGetIfInitialized, since
    // FLTContextInitialize calls this before it sets the initialised flag.
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    if (!context || !record)
        return;
    const std::string path = std::string(reportPath) + "/" + FLTMetadataFile;
    if (!FLTUnlinkIfExists(path.c_str()))
        FLTSDKLogWarn("Unable to unlink existing metadata file %s", path.c_str());
    // Written once at start, on the starting thread, never at crash time:
    // buffered, a few write calls instead of one per token.
    FLTFile file;
    if (!FLTFileInitWithPath(&file, path.c_str(), true)) {
        FLTSDKLogWarn("Unable to open metadata file %s", path.c_str());
        FLTSDKLogWarn("Unable to record context metadata");
        return;
    }
    writeIdentity(&file, record);
    if (!FLTHostRecordInfo(&file))
        FLTSDKLogWarn("Unable to write out host metadata");
    writeApplication(&file, record);
    if (!FLTBinaryImageRecordMainExecutable(&file))
        FLTSDKLogWarn("Unable to write out executable metadata");
    FLTFileClose(&file);
}

bool FLTContextInitialize(const FLTContextInitData *record)
{
    if (!record)
        return false;
    FLTContext *context = FLTContextCreateFoundation(record->reportPath);
    if (!context)
        return false;
    // The context lives in the region handed to FLTAllocatorProtect at the end, so its fields have
    // to be filled in before that call.
    context->crashCallback = record->crashCallback;
    context->crashCallbackArgument = record->crashCallbackArgument;
    g_debuggerAttached = FLTProcessDebuggerAttached();
    context->debuggerAttached = g_debuggerAttached;
    // Part of the writable block, so it can still be updated after protection. What goes into
    // abortMessage is the address of the library's variable, not its text, because the message is
    // set only when an abort happens. The address is 0 if the symbol is not found.
    FLTCaptureState &capture = context->writable->capture;
    // The text of a failed assertion or heap check, published by the C
    // library before it aborts.
    capture.abortMessage
        = reinterpret_cast<uint64_t>(dlvsym(RTLD_DEFAULT, "__abort_msg", "GLIBC_PRIVATE"));

    // Set up in order on the starting thread: its alternate stack is the
    // context's first buffer, and a crash during set-up is not recorded
    // (the initialised flag is still clear).
    FLTBinaryImageInit();
    if (kSanitizerOwnsSignals) {
        FLTSDKLogWarn("Sanitizer runtime present - not installing handlers");
    } else if (!g_debuggerAttached) {
        // The signal for interrupting threads is reserved before the handlers go in, so a handler
        // finds it already chosen.
        capture.threadSignal = FLTProcessReserveThreadSignal();
        FLTSignalInitialize(context);
        FLTMachExceptionInit(context, record->machExceptionMask);
        FLTExceptionInitialize(context);
        __atomic_store_n(&g_handlersInstalled, true, __ATOMIC_RELEASE);
    } else {
        FLTSDKLogWarn("Debugger present - not installing handlers");
    }
    FLTUserLoggingLimits limits;
    limits.maxCustomKeys = record->maxCustomKeys;
    limits.logBufferSize = record->logBufferSize;
    limits.maxCustomExceptions = record->maxCustomExceptions;
    limits.errorsEnabled = record->errorsEnabled;
    limits.customExceptionsEnabled = record->customExceptionsEnabled;
    // User logging starts even when no handlers were installed, so keys and logs also work under a
    // debugger or sanitizer.
    FLTUserLoggingInitialize(record->reportPath, limits);
    FLTContextRecordMetadata(record->reportPath, record);
    // The flag is itself a field of the context, so it must be set before protection. From here on
    // FLTContextMarkAndCheckIfCrashed can claim a crash.
    FLTContextMarkInitialized(context);
    // A failure here costs just the protection, so the start still counts as successful.
    if (!FLTAllocatorProtect(context->allocator))
        FLTSDKLogWarn("Error: Memory protection failed");
    return true;
}
