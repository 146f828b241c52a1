#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <vector>

struct FLTContext;

namespace pf {
class Exception;
}
namespace pfui {
class Object;
}

// Language-level crashes: the terminate handler records an exception that
// nobody caught into exception.clsrecord with the crash lines, then the
// process aborts (and the abort is recorded by the signal path as well).
//
// Records of crash types take the context's crash-time claim (FLTContext.h)
// and are written on the raising thread; the claim is given back after the
// record. A thread that raises while another thread's fault is recorded
// records nothing: it waits for that record and for the end of the process
// that crash brings (bounded both), then aborts. Nothing allocates. Type names other than
// the fixed ones ("const char *", "std::string", "std::bad_alloc") are
// written mangled, as the runtime names them: demangling allocates, so it
// waits for the next launch.

enum FLTExceptionType : uint32_t {
    FLTExceptionTypeObjectiveC = 1, // the platform's exception class
    FLTExceptionTypeCpp = 2,
    FLTExceptionTypeJavaScript = 3,
    FLTExceptionTypeCustom = 4,
};

struct FLTExceptionFrame
{
    uint64_t pc;
    const char *symbol; // null when unknown
    uint64_t offset;
    const char *library;
    const char *file;
    uint32_t line;
};

// Installs the terminate handler, keeping the previous one. When the user
// default "NSApplicationCrashOnExceptions" is true and the application
// object exists, also exchanges the application's "reportException:" for
// FLTApplicationReportException.
bool FLTExceptionInitialize(FLTContext *context);
// The application's "reportException:" while the kit holds it: records the
// exception as a crash, then runs the implementation it replaced (which,
// with "NSApplicationCrashOnExceptions" set, ends the process).
std::any FLTApplicationReportException(pfui::Object *application,
                                       const std::vector<std::any> &arguments);
// Records one of the program's exceptions (pf::Exception) as a crash, its
// return addresses as frames.
bool FLTExceptionRecordNSException(const pf::Exception &exception);
// Start-up warnings on the system log: the application does not crash on
// its exceptions, or (handlers installed) another terminate handler or
// "reportException:" has replaced the kit's.
void FLTExceptionCheckHandlers();
[[noreturn]] void FLTTerminateHandler();
// Records an exception; crash types (1, 2) write exception.clsrecord with
// the crash lines and then run the crash callback; the others go to the
// custom-exception A/B files (FLTUserLogging.h) and end nothing.
bool FLTExceptionRecord(uint32_t type, const char *name, const char *reason,
                        const FLTExceptionFrame *frames, size_t frameCount,
                        bool attemptDelegateCallback);
const char *FLTExceptionTypeName(uint32_t type);

// The test exception of the facade: throws the C string
// "Faultline C++ Test Exception".
[[noreturn]] void FLTExceptionThrowCppTestException();
