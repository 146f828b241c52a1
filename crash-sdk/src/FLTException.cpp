/*
 * Records exceptions that reach std::terminate, the application's reportException: or a direct
 * FLTExceptionRecord call. FLTExceptionInitialize has to run first: it stores the previous
 * terminate handler in the context and may exchange the application's method for the hook here.
 * The terminate handler sorts the active exception by type, the hook converts a pf::Exception, and
 * both end in FLTExceptionRecord. There, C++ and Objective-C types go to the context's exception
 * file under a claim held in context->writable->crashed, a word shared by all threads, while the
 * other types go to user logging. After recording, the hook forwards to the application's own
 * method, and the terminate handler chains to the previous handler or aborts.
 */
#include "Faultline/FLTException.h"

#include "Faultline/FLTContext.h"
#include "Faultline/FLTFile.h"
#include "Faultline/FLTRecordNames.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSignal.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/FLTUtilities.h"

#include "FLTCrashSafeIO.h"
#include "Trellis/TRLLog.h"

#include "pf/Exception.h"
#include "pf/UserDefaults.h"
#include "pfui/Application.h"
#include "pfui/MethodTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <dlfcn.h>
#include <exception>
#include <new>
#include <string>
#include <typeinfo>

namespace {

constexpr const char *kCrash = "Faultline:Crash";
constexpr const char *kCrashOnExceptionsKey = "NSApplicationCrashOnExceptions";
constexpr const char *kReportException = "reportException:";
// Where the application's own "reportException:" goes once exchanged.
constexpr const char *kReplacedReportException = "faultline_replacedReportException:";
using MethodFunction = std::any (*)(pfui::Object *, const std::vector<std::any> &);

// How long a second raising thread waits for the first one's record.
constexpr uint64_t kRecordLockWaitMilliseconds = 10000;
// Once another thread's fault is recorded, how long a raising thread gives
// that crash to end the process before its own abort does.
constexpr uint64_t kOtherCrashEndWaitMilliseconds = 2000;

FLTContext *initializedContext()
{
    return FLTContextGetIfInitialized();
}

void waitForTheProcessToEnd(uint64_t milliseconds)
{
    // No other thread knows this local, so nothing changes it and the wait ends at its deadline: a
    // bounded sleep built on the futex helper.
    uint32_t never = 0;
    flt::futexWaitUntilChanged(&never, 0, flt::monotonicMilliseconds() + milliseconds);
}

// Takes the crash-time claim for this thread's exception record. Another
// thread's exception record gives it back: waited for, bounded. A fault
// being recorded keeps it: its record is waited for, then the end of the
// process it brings. False when this thread is not to record: the claim
// is elsewhere, or is this thread's own (a terminate inside its record, or
// inside the crash callback of the fault it records).
bool claimForException(FLTContext &context)
{
    // The word is 0 when free. An exception record stores its thread id with the
    // FLTCrashClaimException bit set; an owner without that bit is treated below as a fault being
    // recorded.
    int32_t *crashed = &context.writable->crashed;
    const int32_t tid = flt::rawGettid();
    // The deadline is fixed once, outside the loop, so losing the claim again after a wake does
    // not start another ten seconds.
    const uint64_t deadline = flt::monotonicMilliseconds() + kRecordLockWaitMilliseconds;
    for (;;) {
        // Reset on each pass, because a failed exchange overwrites it with the owner it found.
        // Left as it was, the next exchange would compare against that owner instead of 0.
        int32_t owner = 0;
        if (__atomic_compare_exchange_n(crashed, &owner, tid | FLTCrashClaimException, false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return true;
        // The bit is masked off so the thread recognizes its own claim. Without this check it
        // would wait out the deadline for a release that only it can perform.
        if ((owner & ~FLTCrashClaimException) == tid
            || tid == __atomic_load_n(&context.writable->capture.recorderTid, __ATOMIC_ACQUIRE))
            return false;
        // A fault's claim is not competed for. Whether or not its record was seen to finish, the
        // answer is false; the extra two seconds are spent only when it was.
        if (!(owner & FLTCrashClaimException)) {
            if (FLTSignalWaitForRecordedCrash())
                waitForTheProcessToEnd(kOtherCrashEndWaitMilliseconds);
            return false;
        }
        // The wait is tied to the owner value just read. If the claim was released in between, the
        // word already differs, the wait has nothing to wait for, and the loop tries the exchange
        // again.
        if (!flt::futexWaitUntilChanged(reinterpret_cast<uint32_t *>(crashed),
                                        static_cast<uint32_t>(owner), deadline))
            return false;
    }
}

void releaseClaim(FLTContext &context)
{
    int32_t *crashed = &context.writable->crashed;
    // The store has to come before the wake, or a woken thread could still read the old owner and
    // go back to waiting. All waiters are woken, and the exchange in claimForException lets one of
    // them through.
    __atomic_store_n(crashed, 0, __ATOMIC_RELEASE);
    flt::futexWakeAll(reinterpret_cast<uint32_t *>(crashed));
}

void writeExceptionLine(FLTFile *file, uint32_t type, const char *name, const char *reason,
                        const FLTExceptionFrame *frames, size_t frameCount)
{
    // Produces one line: an object with the section name as its key and a hash as its value. Start
    // and end calls must stay paired, since the file's comma state follows the nesting depth.
    FLTFileWriteSectionStart(file, FLTSectionException);
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "type", FLTExceptionTypeName(type));
    // Name and reason may hold arbitrary bytes, so they are written as hex digits; quotes,
    // newlines or broken UTF-8 cannot disturb the line. A null pointer becomes a JSON null.
    FLTFileWriteHashEntryHexEncodedString(file, "name", name);
    FLTFileWriteHashEntryHexEncodedString(file, "reason", reason);
    FLTFileWriteHashEntryUint64(file, "time", static_cast<uint64_t>(time(nullptr)));
    // With no frames the "frames" key is left out altogether, rather than written as an empty
    // array.
    if (frames && frameCount > 0) {
        FLTFileWriteHashKey(file, "frames");
        FLTFileWriteArrayStart(file);
        for (size_t i = 0; i < frameCount; ++i) {
            const FLTExceptionFrame &frame = frames[i];
            FLTFileWriteHashStart(file);
            FLTFileWriteHashEntryUint64(file, "pc", frame.pc);
            // Unknown strings lose their key, while pc, offset and line are written for each frame
            // even when they are 0.
            if (frame.symbol)
                FLTFileWriteHashEntryHexEncodedString(file, "symbol", frame.symbol);
            FLTFileWriteHashEntryUint64(file, "offset", frame.offset);
            if (frame.library)
                FLTFileWriteHashEntryHexEncodedString(file, "library", frame.library);
            if (frame.file)
                FLTFileWriteHashEntryHexEncodedString(file, "file", frame.file);
            FLTFileWriteHashEntryUint64(file, "line", frame.line);
            FLTFileWriteHashEnd(file);
        }
        FLTFileWriteArrayEnd(file);
    }
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void recordCurrentException(const std::type_info *type)
{
    // Needs an active exception, which FLTTerminateHandler checks first: a bare throw without one
    // would call std::terminate. The name is the mangled one, so a std::runtime_error is recorded
    // as "St13runtime_error".
    const char *typeName = type->name();
    FLTSDKLogWarn("Recording exception of type '%s'", typeName);
    // Rethrown here only to tell the kinds apart: no copy, no heap.
    try {
        throw;
    } catch (const pf::Exception &) {
        // The application hook records these, before the process ends.
        FLTSDKLogWarn("Skipping ObjC exception at this point");
    } catch (const char *text) {
        // A thrown null pointer matches here too and ends up as a null reason.
        FLTExceptionRecord(FLTExceptionTypeCpp, "const char *", text, nullptr, 0, true);
    } catch (const std::string &text) {
        FLTExceptionRecord(FLTExceptionTypeCpp, "std::string", text.c_str(), nullptr, 0, true);
    } catch (const std::bad_alloc &failure) {
        // Has to stand before the std::exception handler, which would otherwise catch it as the
        // base class and record the mangled name.
        FLTExceptionRecord(FLTExceptionTypeCpp, "std::bad_alloc", failure.what(), nullptr, 0, true);
    } catch (const std::exception &failure) {
        FLTExceptionRecord(FLTExceptionTypeCpp, typeName, failure.what(), nullptr, 0, true);
    } catch (const std::exception *failure) {
        // Covers exceptions thrown by pointer. The pointer itself may be null, so it is tested
        // before what() is called.
        FLTExceptionRecord(FLTExceptionTypeCpp, typeName, failure ? failure->what() : "", nullptr,
                           0, true);
    } catch (...) {
        // Only the type is known here. For example, throw 42 is recorded with the name "i" and an
        // empty reason.
        FLTExceptionRecord(FLTExceptionTypeCpp, typeName, "", nullptr, 0, true);
    }
}

} // namespace

const char *FLTExceptionTypeName(uint32_t type)
{
    switch (type) {
    case FLTExceptionTypeObjectiveC:
        return "objective-c";
    case FLTExceptionTypeCpp:
        return "c++";
    case FLTExceptionTypeJavaScript:
        return "javascript";
    case FLTExceptionTypeCustom:
        return "custom";
    default:
        return "unknown";
    }
}

bool FLTExceptionInitialize(FLTContext *context)
{
    if (!context || !context->writable)
        return false;
    // Records are appended to this path, so lines left from an earlier run would otherwise sit in
    // front of the new ones. Failing to remove the file is logged and does not stop
    // initialization.
    if (!FLTUnlinkIfExists(context->exceptionPath))
        FLTSDKLogWarn("Unable to reset the exception file %s", strerror(errno));
    // The replaced handler is kept so FLTTerminateHandler can restore and call it after recording.
    std::terminate_handler previous = std::set_terminate(FLTTerminateHandler);
    context->writable->capture.previousTerminate = previous;
    if (pf::UserDefaults::standardUserDefaults().boolForKey(kCrashOnExceptionsKey)
        && pfui::Application::exists()) {
        pfui::MethodTable &table = pfui::Application::methodTable();
        const MethodFunction hook = FLTApplicationReportException;
        // The hook is first added under the second name, because the exchange needs both names to
        // exist. Afterwards reportException: runs the hook and the second name runs the
        // application's own method. If adding fails, the exchange is not attempted.
        if (!table.addMethod(pfui::MethodTable::Kind::Instance, kReplacedReportException, hook)
            || !table.exchangeImplementations(pfui::MethodTable::Kind::Instance, kReportException,
                                              kReplacedReportException))
            FLTSDKLogWarn("Unable to hook the application's exception reports");
    }
    return true;
}

std::any FLTApplicationReportException(pfui::Object *application,
                                       const std::vector<std::any> &arguments)
{
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so an
    // unexpected argument skips the record and is still forwarded.
    const auto *exception
        = arguments.empty() ? nullptr : std::any_cast<pf::Exception>(&arguments[0]);
    if (exception)
        FLTExceptionRecordNSException(*exception);
    // After the exchange this name leads to the application's original method. Sending
    // reportException: here would enter this hook again.
    pfui::Application::methodTable().send(application, pfui::MethodTable::Kind::Instance,
                                          kReplacedReportException, arguments);
    return {};
}

bool FLTExceptionRecordNSException(const pf::Exception &exception)
{
    FLTSDKLogWarn("Recording an NSException");
    // Symbols are looked up when the report is processed, at the next start.
    std::vector<FLTExceptionFrame> frames;
    // Only the return address is filled in, so the written frames carry pc with a zero offset and
    // line, and no symbol, library or file.
    for (const std::uintptr_t address : exception.callStackReturnAddresses())
        frames.push_back(FLTExceptionFrame {address, nullptr, 0, nullptr, nullptr, 0});
    return FLTExceptionRecord(FLTExceptionTypeObjectiveC, exception.name().c_str(),
                              exception.reason().c_str(), frames.data(), frames.size(), true);
}

namespace {

bool applicationReportsThroughKit()
{
    const auto implementation = pfui::Application::methodTable().lookup(
        pfui::MethodTable::Kind::Instance, kReportException);
    // target() gives a pointer only if the stored callable has exactly this function pointer type,
    // which is why FLTExceptionInitialize registers the hook through a MethodFunction variable.
    const MethodFunction *function
        = implementation ? implementation->target<MethodFunction>() : nullptr;
    return function && *function == FLTApplicationReportException;
}

} // namespace

void FLTExceptionCheckHandlers()
{
    // Purely diagnostic: it logs what would weaken recording and reinstalls nothing.
    const bool crashOnExceptions
        = pf::UserDefaults::standardUserDefaults().boolForKey(kCrashOnExceptionsKey);
    const bool hasApplication = pfui::Application::exists();
    if (hasApplication && !crashOnExceptions) {
        TRLLog(TRLLogLevel::Warning, kCrash,
               "Warning: NSApplicationCrashOnExceptions is not set. This will result in poor "
               "top-level uncaught exception reporting.");
    }
    // Before the handlers are installed, a foreign terminate handler is normal and not worth a
    // warning.
    if (!FLTContextHandlersInstalled())
        return;
    const std::terminate_handler current = std::get_terminate();
    if (current != FLTTerminateHandler) {
        Dl_info info {};
        // dladdr can succeed and still leave the symbol name null, so the result and each name are
        // tested separately.
        const bool found = current && dladdr(reinterpret_cast<void *>(current), &info);
        TRLLog(TRLLogLevel::Warning, kCrash, "Warning: std::get_terminate is '%s' in '%s'",
               found && info.dli_sname ? info.dli_sname : "unknown",
               found && info.dli_fname ? info.dli_fname : "unknown");
    }
    // Checked only with the default set; without it the hook is not installed and the first
    // warning has already been given.
    if (hasApplication && crashOnExceptions && !applicationReportsThroughKit()) {
        TRLLog(TRLLogLevel::Warning, kCrash,
               "Warning: top-level NSApplication-reported exceptions cannot be intercepted");
    }
}

void FLTTerminateHandler()
{
    FLTSDKLogWarn("C++ terminate handler invoked");
    // The context may be missing. Then there is no previous handler, FLTExceptionRecord declines,
    // and the process goes on to abort.
    FLTContext *context = __atomic_load_n(&fltContext, __ATOMIC_ACQUIRE);
    std::terminate_handler previous
        = context && context->writable ? context->writable->capture.previousTerminate : nullptr;
    // Chaining to itself would recurse without end, so the stored handler is dropped and the path
    // finishes in abort.
    if (previous == FLTTerminateHandler) {
        FLTSDKLogWarn("Error: original handler was set recursively");
        previous = nullptr;
    } else if (previous) {
        FLTSDKLogWarn("restoring pre-existing handler");
        // set_terminate returns the handler it replaces. Getting the previous one back means an
        // earlier entry already restored it, so this second entry aborts at once. Restoring before
        // recording also sends a terminate raised during the record to the previous handler.
        if (std::set_terminate(previous) == previous) {
            FLTSDKLogWarn("handler has already been restored, aborting");
            abort();
        }
    }
    const std::type_info *type = abi::__cxa_current_exception_type();
    // The type is null when std::terminate was called with no exception in flight, for example by
    // destroying a joinable std::thread. An address within the first 4096 bytes is rejected before
    // name() would dereference it.
    if (!type)
        FLTSDKLogWarn("no active exception");
    else if (reinterpret_cast<uintptr_t>(type) < 4096 || !type->name())
        FLTSDKLogWarn("Error: invalid parameter");
    else
        recordCurrentException(type);
    // A terminate handler is not supposed to return; if this one does, the abort below still ends
    // the process.
    if (previous) {
        FLTSDKLogWarn("invoking pre-existing handler");
        previous();
    }
    FLTSDKLogWarn("aborting");
    abort();
}

bool FLTExceptionRecord(uint32_t type, const char *name, const char *reason,
                        const FLTExceptionFrame *frames, size_t frameCount,
                        bool attemptDelegateCallback)
{
    FLTContext *context = initializedContext();
    if (!context)
        return false;
    // Only these two types use the crash file and the claim. For the others
    // attemptDelegateCallback has no effect, and true does not confirm that the line was written.
    const bool crash = type == FLTExceptionTypeObjectiveC || type == FLTExceptionTypeCpp;
    FLTSDKLogWarn("Recording an exception structure (%d, %d)", attemptDelegateCallback ? 1 : 0,
                  crash ? 1 : 0);
    if (!crash) {
        FLTUserLoggingWriteAndCheckABFiles(
            FLTUserLoggingCustomExceptionStorage(), [&](FLTFile *file) {
                writeExceptionLine(file, type, name, reason, frames, frameCount);
            });
        FLTSDKLogWarn("Finished recording an exception structure");
        return true;
    }
    // Taken before the file is opened, because recordBuffer belongs to the context and two
    // recording threads would overwrite each other's text. From here on, each return has to
    // release the claim.
    if (!claimForException(*context)) {
        FLTSDKLogWarn("Error: exception record already in progress");
        return false;
    }
    FLTFile file;
    if (!FLTFileInitWithPathAndLineBuffer(&file, context->exceptionPath, context->recordBuffer,
                                          FLTCaptureRecordBufferSize)) {
        FLTSDKLogWarn("Unable to open exception file");
        releaseClaim(*context);
        return false;
    }
    // Written first: the section end flushes the line, so it is already in the file if the hook or
    // FLTHandler fails to finish.
    writeExceptionLine(&file, type, name, reason, frames, frameCount);
    FLTSignalRunRecorderHook();
    FLTHandler(&file, flt::rawGettid(), nullptr);
    FLTFileClose(&file);
    // Runs after the file is closed, so its contents have been flushed, but still under the claim.
    // A terminate raised by the callback on this thread is therefore refused a second record.
    if (attemptDelegateCallback && context->crashCallback) {
        FLTSDKLogWarn("Performing syncrhonous crash callback - hold onto your butts");
        context->crashCallback(context->crashCallbackArgument);
    }
    releaseClaim(*context);
    FLTSDKLogWarn("Finished recording an exception structure");
    return true;
}

void FLTExceptionThrowCppTestException()
{
    // The literal is thrown as a const char *, so if nobody catches it, it takes that branch in
    // recordCurrentException.
    throw "Faultline C++ Test Exception";
}
