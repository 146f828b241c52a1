#pragma once

#include <functional>
#include <memory>
#include <string>

class Faultline;
class FLTReport;

// What the host program may decide about crash reporting. Every method is
// optional: the `implements…` answers say which ones the host wrote, as the
// kit's behaviour depends on whether a method exists, not only on what it
// returns.
class FaultlineDelegate
{
public:
    using SubmitCompletion = std::function<void(bool submit)>;

    virtual ~FaultlineDelegate() = default;

    // The host decides whether the previous run's report is sent.
    virtual void faultlineDidDetectReportForLastExecution(const std::shared_ptr<FLTReport> &,
                                                          const SubmitCompletion &completion)
    {
        completion(true);
    }
    virtual bool implementsDidDetectReportWithCompletion() const { return false; }

    // Told of the previous run's report, without a say in whether it is sent.
    virtual void faultlineDidDetectReportForLastExecution(const std::shared_ptr<FLTReport> &) { }
    virtual bool implementsDidDetectReport() const { return false; }

    // Deprecated forms, still called (on the main queue) for hosts written
    // against older versions of the kit; the kit warns at its start about a
    // delegate that has them.
    virtual void faultlineDidDetectCrashDuringPreviousExecution(Faultline &,
                                                                const std::shared_ptr<FLTReport> &)
    { }
    virtual bool implementsDidDetectCrashDuringPreviousExecutionWithReport() const { return false; }
    virtual void faultlineDidDetectCrashDuringPreviousExecution(Faultline &) { }
    virtual bool implementsDidDetectCrashDuringPreviousExecution() const { return false; }

    virtual bool faultlineCanUseBackgroundSessions(Faultline &) { return true; }
    virtual bool implementsCanUseBackgroundSessions() const { return false; }

    // Called at crash time, on the thread that records the crash.
    virtual void faultlineDidDetectCrash(Faultline &) { }
    virtual bool implementsDidDetectCrash() const { return false; }

    virtual bool faultlineEnsureDeliveryOfUnixSignal(Faultline &, int /*signal*/) { return false; }
    virtual bool implementsEnsureDeliveryOfUnixSignal() const { return false; }

    // How the kit's log lines name this delegate: its type and address.
    virtual std::string description() const;
};
