#pragma once

#include "Faultline/FLTCrashReportingControllerDelegate.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTLaunchMarker.h"
#include "Faultline/FLTNetworkClient.h"
#include "Faultline/FLTReportsController.h"

#include "pf/OperationQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class FLTInternalReport;
class FLTSettings;

// Runs crash reporting inside one process: at start it checks the bundle
// identifier and the settings, prepares the report store, notes whether the
// previous launch died before its first main-queue turn (the launch marker),
// creates this run's report directory and installs the capture paths, and
// then offers the reports of earlier runs to its delegate.
//
// The start runs on the thread that starts the kit. Every move or removal
// of report directories runs on the work queue
// "com.trellis.faultline.mac.work-queue", one operation at a time: that
// queue is the only guard of the store. The settings are asked once and
// kept, so those seen at start stay in force. The controller lives for the
// process (the crash callback holds its address).
class FLTCrashReportingController : public FLTNetworkClientDelegate,
                                    public FLTReportsControllerDelegate,
                                    public std::enable_shared_from_this<FLTCrashReportingController>
{
public:
    FLTCrashReportingController(std::shared_ptr<FLTFileManager> fileManager,
                                std::weak_ptr<FLTCrashReportingControllerDelegate> delegate);
    ~FLTCrashReportingController() override;
    FLTCrashReportingController(const FLTCrashReportingController &) = delete;
    FLTCrashReportingController &operator=(const FLTCrashReportingController &) = delete;

    // The raw monotonic clock, in nanoseconds.
    static uint64_t profilingMark();
    static double millisecondsSinceMark(uint64_t mark);

    // True only when this run's report was set up and capture installed.
    bool startWithProfilingMark(uint64_t mark, const std::optional<std::string> &betaToken);
    bool startCrashReporter(const std::string &apiKey, const std::optional<std::string> &betaToken,
                            uint64_t mark, const std::shared_ptr<FLTInternalReport> &report);

    bool checkPreconditions() const;
    // Exception kinds whose signals the delegate wants delivered as plain
    // signals.
    uint32_t machExceptionMask();
    std::shared_ptr<FLTSettings> settings();
    // The main bundle identifier with every "/" replaced by "_".
    static std::string bundleIdentifier();
    bool prepareForNewLaunch();
    std::shared_ptr<FLTInternalReport> setupCurrentReport();

    std::string launchFailureMarkerPath() const;
    // Creates the marker and holds it for this process (FLTLaunchMarker).
    bool createLaunchFailureMarker();
    bool launchFailureMarkerPresent() const;
    // Removes the marker unless another running instance holds it.
    bool removeLaunchFailureMarker();
    // True when a launch that no longer runs left its marker; else makes
    // it now.
    bool checkForAndCreateLaunchMarker();

    void processExistingReportPaths(const std::vector<std::string> &paths, bool urgent);
    void processExistingActiveReportPath(const std::string &path, bool urgent);
    void handleDelegateCompletionForReport(const std::shared_ptr<FLTInternalReport> &report,
                                           bool submit);
    void removeReport(const std::shared_ptr<FLTInternalReport> &report);

    // Made on first use.
    std::shared_ptr<FLTNetworkClient> networkClient();
    std::shared_ptr<FLTReportsController> reportsController();
    void handleContentsInOtherReportingDirectories();
    void uploadPreexistingFiles(const std::vector<std::string> &packagePaths);
    void retryUploadForReportAtPath(const std::string &packagePath);

    // FLTNetworkClientDelegate
    bool networkClientCanUseBackgroundSessions() override;
    void networkClientDidFinishUpload(const std::string &path, const pf::OptError &error) override;
    // FLTReportsControllerDelegate
    std::shared_ptr<FLTSettings> settingsForReportsController() override { return settings(); }
    std::string APIKeyForReportsController() override;
    std::string bundleIdentifierForReportsController() override { return bundleIdentifier(); }
    void reportsControllerDidCompletePackageSubmission(const std::string &packagePath,
                                                       const pf::OptError &error) override;
    // Drops the reports controller on the work queue; a later use makes a
    // new one.
    void reportsControllerDidCompleteAllSubmissions() override;

    // Seconds before a failed upload is tried again.
    static constexpr double kRetryDelay = 600.0;
    // Runs `work` after `seconds` (on any thread); tests replace it.
    using RetryScheduler = std::function<void(double seconds, std::function<void()> work)>;
    void setRetryScheduler(RetryScheduler scheduler) { m_retryScheduler = std::move(scheduler); }

    // Sends this run's report at once (a copy named "<directory>-submit"):
    // for a crash path that lets the process live on after a fatal
    // exception was recorded. False when urgent reports are not allowed, or
    // "active" does not hold exactly this run's directory.
    bool potentiallySubmittableCrashOccurred();
    bool attemptCurrentReportSubmission();

    // Asks the user whether to send a report: the modal result (1000 for
    // the first button, then counting up), or nullopt when no question can
    // be asked now (no display), so the report waits for the next start.
    using AlertPresenter
        = std::function<std::optional<long>(const std::string &title, const std::string &message,
                                            const std::vector<std::string> &buttons)>;
    void setAlertPresenter(AlertPresenter presenter);
    void displayPermissionAlertForReport(const std::shared_ptr<FLTInternalReport> &report);
    // On the main thread.
    void setupAndDisplayAlert(const std::string &title, const std::string &message,
                              const std::string &cancel, const std::string &send,
                              const std::optional<std::string> &alwaysSend,
                              const std::shared_ptr<FLTInternalReport> &report);
    void handlePromptCompleteForReport(const std::shared_ptr<FLTInternalReport> &report,
                                       bool submit, bool alwaysSubmit);
    int promptChoice() const { return m_promptChoice.load(); }

    // Warns when the settings ask for the user prompt while the delegate
    // does not decide about reports itself.
    void checkForUserPromptSetting();
    // Two seconds after the start, on the main queue: warns about handlers
    // that replaced the kit's, then about the prompt setting.
    void runPostStartChecks();

    bool delegateNeedsToBeInformedOfReports();
    bool needsToPrompt();
    bool canProcessUrgentReports();
    void deliverCrashDelegateCallback();

    pf::OperationQueue &operationQueue() { return *m_operationQueue; }
    FLTFileManager &fileManager() { return *m_fileManager; }

private:
    void crashReportingSetupCompleted(uint64_t mark);
    bool installCrashReportingHandlers(const struct FLTContextInitData &record);
    // Keeps "com.faultline.in-background" current.
    void setupStateNotifications();

    std::shared_ptr<FLTFileManager> m_fileManager;
    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    std::shared_ptr<FLTSettings> m_settings;
    std::mutex m_mutex; // guards the two lazily made members below
    std::shared_ptr<FLTNetworkClient> m_networkClient;
    std::shared_ptr<FLTReportsController> m_reportsController;
    std::atomic<int> m_promptChoice = 0; // 0 not asked, 1 do not send, 2 send, 3 always send
    AlertPresenter m_alertPresenter;
    RetryScheduler m_retryScheduler;
    std::weak_ptr<FLTCrashReportingControllerDelegate> m_delegate;
    // This run's report directory and those of earlier runs it took on,
    // locked for as long as the controller lives; written only by the start.
    std::vector<TRLFileLock> m_reportLocks;
    FLTLaunchMarker m_launchMarker;
};
