#pragma once

#include "Faultline/FLTBetaController.h"
#include "Faultline/FLTCrashReportingControllerDelegate.h"
#include "Faultline/FLTException.h"
#include "Faultline/FLTUserLogging.h"

#include "pf/Value.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FaultlineDelegate;
class FLTCrashReportingController;
class FLTReport;
class TRLClass;

// The crash kit's face to the host program: started once per process by
// the SDK start (through its class, `kitClass()`) or by `startWithAPIKey`,
// it creates the crash reporting controller and forwards the host's keys,
// identity and delegate decisions. One object per process, made on first
// use and never destroyed; every operation may be called from any thread.
class Faultline : public FLTCrashReportingControllerDelegate,
                  public FLTBetaControllerDelegate,
                  public std::enable_shared_from_this<Faultline>
{
public:
    static std::shared_ptr<Faultline> sharedInstance();
    // The class "Faultline", made once and registered by name with the
    // SDK's class registry the first time it is asked for.
    static const std::shared_ptr<TRLClass> &kitClass();

    static std::string bundleIdentifier();
    static std::string kitDisplayVersion();
    static std::string kitBuildVersion();
    static void initializeIfNeeded();
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string &apiKey,
                                                      std::shared_ptr<FaultlineDelegate> delegate
                                                      = nullptr);
    // Deprecated: log that they are and start at once; the delay is ignored.
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string &apiKey, double afterDelay);
    static std::shared_ptr<Faultline> startWithAPIKey(const std::string &apiKey,
                                                      std::shared_ptr<FaultlineDelegate> delegate,
                                                      double afterDelay);

    // Runs once per process; later calls do nothing.
    void start();
    bool started() const;
    // Null until the start.
    std::shared_ptr<FLTCrashReportingController> crashReportingController() const;
    // Null unless the program may get beta builds (see FLTBetaController).
    std::shared_ptr<FLTBetaController> betaController() const;
    std::string version() const { return kitDisplayVersion(); }

    std::shared_ptr<FaultlineDelegate> delegate() const;
    void setDelegate(std::shared_ptr<FaultlineDelegate> delegate);
    void setDebugMode(bool debugMode);

    std::string APIKey() const;
    std::string installID() const;
    bool isFirstInstall() const;
    // "com.faultline.iuuid" of the defaults file older versions of the kit
    // left under the user's data directory.
    static std::optional<std::string> getHistoricInstallID();

    void setUserIdentifier(const std::optional<std::string> &identifier);
    void setUserName(const std::optional<std::string> &name);
    void setUserEmail(const std::optional<std::string> &email);
    void setObjectValue(const std::optional<std::string> &value, const std::string &key);
    void setIntValue(int value, const std::string &key);
    void setBoolValue(bool value, const std::string &key);
    void setFloatValue(float value, const std::string &key);

    void recordError(const std::string &domain, int64_t code, const FLTUserLoggingInfo &userInfo,
                     const FLTUserLoggingInfo &additionalUserInfo = {});
    // Written to the custom-exception files; the run goes on.
    void recordCustomExceptionName(const std::string &name, const std::string &reason,
                                   const std::vector<FLTExceptionFrame> &frames);

    // Written to the internal keys; the getters only log that they are
    // write-only and answer nothing.
    void setDevelopmentPlatformName(const std::optional<std::string> &name);
    void setDevelopmentPlatformVersion(const std::optional<std::string> &version);
    std::optional<std::string> developmentPlatformName() const;
    std::optional<std::string> developmentPlatformVersion() const;

    // A custom event for the analytics kit.
    void logEvent(const std::string &name, const pf::Dictionary &attributes = {});

    // Test seams: the kit's crash, a trap instruction; the test exception,
    // a pf::Exception named "FaultlineTestException".
    [[noreturn]] void crash();
    [[noreturn]] void throwException();

    // FLTCrashReportingControllerDelegate
    bool delegateRespondsToLegacyMethods() override;
    // The start-time warnings about the delegate's methods; the start queues
    // it on the main queue.
    void warnDelegateAboutMethods() override;
    std::string APIKeyForCrashReportingController(FLTCrashReportingController &) override;
    std::string installIDForCrashReportingController(FLTCrashReportingController &) override;
    bool isFirstInstallForCrashReportingController(FLTCrashReportingController &) override;
    std::shared_ptr<FLTSettings>
    settingsForCrashReportingController(FLTCrashReportingController &) override;
    bool shouldInstallCrashCallback() override;
    void detectedCrash() override;
    bool reportingControllerCanUseBackgroundSessions(FLTCrashReportingController &) override;
    bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController &) override;
    void reportingControllerDidDetectReportForLastExecution(
        FLTCrashReportingController &, const std::shared_ptr<FLTInternalReport> &report,
        const SubmitCompletion &completion) override;
    void reportingControllerInternalDidDetectReportForLastExecution(
        FLTCrashReportingController &, const std::shared_ptr<FLTInternalReport> &report) override;
    bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController &,
                                                       int signal) override;

    // FLTBetaControllerDelegate
    std::string APIKeyForBetaController(FLTBetaController &) override;
    std::shared_ptr<FLTSettings> settingsForBetaController(FLTBetaController &) override;

    struct Private;

private:
    Faultline() = default;

    mutable std::mutex m_mutex;
    std::shared_ptr<FaultlineDelegate> m_delegate;
    std::shared_ptr<FLTCrashReportingController> m_crashReportingController;
    std::shared_ptr<FLTBetaController> m_betaController;
    std::once_flag m_startOnce;
};
