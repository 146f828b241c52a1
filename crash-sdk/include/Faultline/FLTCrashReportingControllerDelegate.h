#pragma once

#include <functional>
#include <memory>
#include <string>

class FLTCrashReportingController;
class FLTInternalReport;
class FLTSettings;

// What the crash reporting controller asks of the kit object that owns it
// (the Faultline facade): identity, settings, and the host's decisions on
// reports of earlier runs and on signal delivery. Every method has a
// default, so a partial delegate is complete.
class FLTCrashReportingControllerDelegate
{
public:
    using SubmitCompletion = std::function<void(bool submit)>;

    virtual ~FLTCrashReportingControllerDelegate() = default;

    virtual std::string APIKeyForCrashReportingController(FLTCrashReportingController &) = 0;
    virtual std::string installIDForCrashReportingController(FLTCrashReportingController &) = 0;
    virtual bool isFirstInstallForCrashReportingController(FLTCrashReportingController &) = 0;
    virtual std::shared_ptr<FLTSettings>
    settingsForCrashReportingController(FLTCrashReportingController &) = 0;

    virtual bool delegateRespondsToLegacyMethods() { return false; }
    virtual void warnDelegateAboutMethods() { }
    virtual bool shouldInstallCrashCallback() { return false; }
    // Called on the crash path, after the crash file is complete.
    virtual void detectedCrash() { }
    virtual bool reportingControllerCanUseBackgroundSessions(FLTCrashReportingController &)
    {
        return true;
    }
    virtual bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController &)
    {
        return false;
    }
    virtual void
    reportingControllerDidDetectReportForLastExecution(FLTCrashReportingController &,
                                                       const std::shared_ptr<FLTInternalReport> &,
                                                       const SubmitCompletion &completion)
    {
        completion(true);
    }
    virtual void reportingControllerInternalDidDetectReportForLastExecution(
        FLTCrashReportingController &, const std::shared_ptr<FLTInternalReport> &)
    { }
    virtual bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController &,
                                                               int /*signal*/)
    {
        return false;
    }
};
