/*
 * Runs crash reporting from launch to upload: it starts the crash context for this run and passes
 * on the reports that earlier runs left behind. startWithProfilingMark claims the old reports,
 * sets up the new one, installs the handlers and then sends, deletes or asks about what it
 * claimed. Report work goes through an operation queue limited to one operation at a time, while
 * alerts and the end-of-launch work use the main queue. A marker file on disk links two launches:
 * one left abandoned by a run that died early makes its reports urgent. The delegate is held
 * weakly, so calls to it are skipped or given defaults once it is gone.
 */
#include "Faultline/FLTCrashReportingController.h"

#include "Faultline/FLTApplication.h"
#include "Faultline/FLTContext.h"
#include "Faultline/FLTException.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTMachException.h"
#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSettings.h"
#include "Faultline/FLTSignal.h"
#include "Faultline/FLTUserLogging.h"
#include "Trellis/TRLLog.h"
#include "Trellis/Trellis.h"

#include "pf/BlockOperation.h"
#include "pf/DispatchQueue.h"
#include "pf/Files.h"
#include "pf/MainBundle.h"
#include "pf/NotificationCenter.h"
#include "pf/Strings.h"
#include "pfui/Alert.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kCrash = "Faultline:Crash";
constexpr double kPostStartCheckDelay = 2.0;

// The context keeps the record's strings for the life of the process; they
// stay listed here so that they are never freed and never count as leaked.
const char *persistentCopy(const std::string &text)
{
    static std::mutex lock;
    // The vector may move its elements as it grows, but the character buffers they own stay where
    // they are, so pointers returned earlier remain valid.
    static auto *kept = new std::vector<std::unique_ptr<char[]>>();
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    const std::lock_guard<std::mutex> guard(lock);
    kept->push_back(std::move(copy));
    return kept->back().get();
}

const char *persistentCopy(const std::optional<std::string> &text)
{
    // A missing text becomes a null pointer while an empty one becomes a valid empty string, so
    // the two remain distinct in the record.
    return text ? persistentCopy(*text) : nullptr;
}

// The argument is the plain controller pointer that startCrashReporter puts in the record. It
// holds no reference, so the controller must stay alive for as long as the callback can run.
void crashCallback(void *argument)
{
    static_cast<FLTCrashReportingController *>(argument)->deliverCrashDelegateCallback();
}

// Without a display nobody can answer: the report waits for a start that
// has one.
std::optional<long> presentAlert(const std::string &title, const std::string &message,
                                 const std::vector<std::string> &buttons)
{
    const char *x11 = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display. The empty result means that nobody
    // was asked, which setupAndDisplayAlert keeps apart from a refusal.
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return std::nullopt;
    pfui::Alert alert;
    alert.setMessageText(title);
    alert.setInformativeText(message);
    for (const std::string &button : buttons)
        alert.addButtonWithTitle(button);
    return alert.runModal();
}

} // namespace

FLTCrashReportingController::FLTCrashReportingController(
    std::shared_ptr<FLTFileManager> fileManager,
    std::weak_ptr<FLTCrashReportingControllerDelegate> delegate)
    : m_fileManager(std::move(fileManager))
    , m_operationQueue(std::make_shared<pf::OperationQueue>())
    , m_delegate(std::move(delegate))
{
    m_operationQueue->setName("com.trellis.faultline.mac.work-queue");
    // One operation at a time means that report removals, submissions and retries put on this
    // queue do not overlap, and the code in them relies on that.
    m_operationQueue->setMaxConcurrentOperationCount(1);
    m_alertPresenter = presentAlert;
    // Held as a function so that the timing can be replaced. The default waits on a global queue,
    // which keeps the work queue free during the delay.
    m_retryScheduler = [](double seconds, std::function<void()> work) {
        pf::DispatchQueue::global()->after(seconds, std::move(work));
    };
}

FLTCrashReportingController::~FLTCrashReportingController()
{
    // The observers from setupStateNotifications are registered under this object's address, so
    // they must go before the address can be reused.
    pf::NotificationCenter::defaultCenter().removeObserver(this);
}

uint64_t FLTCrashReportingController::profilingMark()
{
    timespec now {};
    // A monotonic clock, so a change to the wall clock during the launch does not distort the
    // measured times. The result is in nanoseconds: 2 s and 500 ns give 2000000500.
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

double FLTCrashReportingController::millisecondsSinceMark(uint64_t mark)
{
    const uint64_t now = profilingMark();
    // The subtraction is unsigned, so a mark later than now would wrap to a huge value; it is
    // reported as 0 instead. A difference of 3500000 ns gives 3.5.
    return now >= mark ? static_cast<double>(now - mark) / 1000000.0 : 0.0;
}

std::string FLTCrashReportingController::bundleIdentifier()
{
    std::string identifier = pf::MainBundle::bundleIdentifier().value_or("");
    // A slash would split the identifier into two parts when it is used in a path, so "a/b"
    // becomes "a_b".
    std::replace(identifier.begin(), identifier.end(), '/', '_');
    return identifier;
}

bool FLTCrashReportingController::checkPreconditions() const
{
    if (!bundleIdentifier().empty())
        return true;
    TRLLog(TRLLogLevel::Error, "Faultline",
           "An application must have a valid bundle idenifier in its Info.plist");
    return false;
}

// Asks the delegate at the first call and keeps the answer. The default object is kept as well, so
// a delegate that returns nothing the first time is not asked again.
std::shared_ptr<FLTSettings> FLTCrashReportingController::settings()
{
    if (!m_settings) {
        if (auto delegate = m_delegate.lock())
            m_settings = delegate->settingsForCrashReportingController(*this);
        if (!m_settings)
            m_settings = std::make_shared<FLTSettings>(nullptr);
    }
    return m_settings;
}

// Combines the masks of those signals for which the delegate insists on delivery. Without a
// delegate the mask is 0.
uint32_t FLTCrashReportingController::machExceptionMask()
{
    auto delegate = m_delegate.lock();
    if (!delegate)
        return 0;
    uint32_t mask = 0;
    for (const int signal : {SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP}) {
        if (delegate->reportingControllerEnsureDeliveryOfUnixSignal(*this, signal))
            mask |= FLTMachExceptionMaskForSignal(signal);
    }
    return mask;
}

bool FLTCrashReportingController::prepareForNewLaunch()
{
    // The legacy clean-up can remove the whole store root, so it runs to its
    // end before this launch's directories are made.
    auto fileManager = m_fileManager;
    m_operationQueue->addOperations({std::make_shared<pf::BlockOperation>(
                                        [fileManager] { fileManager->removeLegacyDirectories(); })},
                                    true);
    return m_fileManager->prepareForNewLaunch();
}

std::string FLTCrashReportingController::launchFailureMarkerPath() const
{
    return m_fileManager->structurePath() + "/launchmarker";
}

bool FLTCrashReportingController::createLaunchFailureMarker()
{
    return m_launchMarker.create(launchFailureMarkerPath());
}

bool FLTCrashReportingController::launchFailureMarkerPresent() const
{
    struct stat status
    { };
    return ::stat(launchFailureMarkerPath().c_str(), &status) == 0;
}

// Goes through the marker object that created the file, handing it the removal as a function, so
// that the file and whatever hold it has on it are given up together.
bool FLTCrashReportingController::removeLaunchFailureMarker()
{
    return m_launchMarker.release(launchFailureMarkerPath(), [this](const std::string &path) {
        return m_fileManager->removeItemAtPath(path);
    });
}

// Tells whether the last launch ended before its marker was removed. Nothing is created in that
// case, but setupCurrentReport creates the marker for this launch either way.
bool FLTCrashReportingController::checkForAndCreateLaunchMarker()
{
    // A marker that another running instance holds is its start under way,
    // not a launch that failed.
    if (m_launchMarker.abandoned(launchFailureMarkerPath())) {
        TRLLog(TRLLogLevel::Debug, kCrash,
               "Last launch failed: this may indicate a crash shortly after app launch.");
        return true;
    }
    createLaunchFailureMarker();
    return false;
}

std::shared_ptr<FLTInternalReport> FLTCrashReportingController::setupCurrentReport()
{
    createLaunchFailureMarker();
    const std::string identifier = Trellis::sharedSDK().executionIdentifier();
    // Locked for the life of the process, so that other instances leave it
    // alone; nothing at crash time needs the lock.
    TRLFileLock lock;
    const auto path = m_fileManager->setupLockedPathForExecutionIdentifier(identifier, lock);
    // Moving the lock into the member keeps it held after this function returns; left as a local
    // it would be released here.
    m_reportLocks.push_back(std::move(lock));
    // Without a path there is no report, and the null result makes startCrashReporter return
    // false.
    auto report = path ? FLTInternalReport::create(*path, identifier) : nullptr;
    if (!report)
        TRLLog(TRLLogLevel::Error, kCrash, "Unable to setup a new report");
    return report;
}

// The order of steps matters throughout: old reports are claimed before the new one exists, and
// leftovers are listed before any report moves on. A false return does not always mean that
// nothing was done, since reports from earlier runs are processed even when this run's reporter
// fails to start.
bool FLTCrashReportingController::startWithProfilingMark(
    uint64_t mark, const std::optional<std::string> &betaToken)
{
    if (!checkPreconditions())
        return false;
    if (!settings()->crashReportingEnabled()) {
        TRLLog(TRLLogLevel::Error, kCrash, "Reporting is disabled");
        // With reporting switched off, stored reports are deleted as well, so they are not sent if
        // it is switched on again later.
        m_fileManager->removeContentsOfAllPaths();
        return false;
    }
    if (!prepareForNewLaunch())
        return false;
    // Must run before setupCurrentReport, which creates a marker itself and would hide the state
    // left by the last launch.
    const bool lastLaunchFailed = checkForAndCreateLaunchMarker();
    // Another running instance's report directory is locked: it is left out.
    const std::vector<std::string> earlierReports
        = m_fileManager->claimReportsInDirectory(m_fileManager->activePath(), m_reportLocks);

    // Comes after the claim above, so this run's own directory is not in earlierReports and is not
    // mistaken for an old crash.
    auto report = setupCurrentReport();
    std::string apiKey;
    if (auto delegate = m_delegate.lock())
        apiKey = delegate->APIKeyForCrashReportingController(*this);
    const bool started = startCrashReporter(apiKey, betaToken, mark, report);
    if (!started)
        TRLLog(TRLLogLevel::Error, kCrash, "Unable to start crash reporter");

    // Leftovers of earlier runs are listed before this start moves any
    // report on: a report of the last run, processed on the queue at once,
    // would otherwise be listed again under "processing" or "prepared" and
    // sent twice.
    handleContentsInOtherReportingDirectories();
    // A failed last launch marks its reports as urgent, because this launch may fail just as early
    // and leave no time for the usual route.
    processExistingReportPaths(earlierReports, lastLaunchFailed);
    if (started) {
        // A number as every reader of the report parses it, in any locale.
        FLTUserLoggingRecordInternalKeyValue("com.faultline.kit-start-time",
                                             pf::str::format("%f", millisecondsSinceMark(mark)));
    }
    return started;
}

bool FLTCrashReportingController::startCrashReporter(
    const std::string &apiKey, const std::optional<std::string> &betaToken, uint64_t mark,
    const std::shared_ptr<FLTInternalReport> &report)
{
    if (!report)
        return false;
    auto delegate = m_delegate.lock();
    auto currentSettings = settings();
    FLTContextInitData record;
    // The context keeps these pointers beyond this call, so pointers into the local strings or the
    // report would be left dangling.
    record.apiKey = persistentCopy(apiKey);
    record.reportPath = persistentCopy(report->path());
    record.reportIdentifier = persistentCopy(report->identifier());
    record.installIdentifier
        = persistentCopy(delegate ? delegate->installIDForCrashReportingController(*this) : "");
    record.betaToken = persistentCopy(betaToken);
    record.firstInstall = delegate && delegate->isFirstInstallForCrashReportingController(*this);
    // The callback is set only on request of the delegate; otherwise the record keeps its default.
    if (delegate && delegate->shouldInstallCrashCallback()) {
        record.crashCallback = crashCallback;
        record.crashCallbackArgument = this;
    }
    record.machExceptionMask = machExceptionMask();
    record.errorsEnabled = currentSettings->errorReportingEnabled();
    record.customExceptionsEnabled = currentSettings->customExceptionsEnabled();
    record.maxCustomExceptions = currentSettings->maxCustomExceptions();
    record.logBufferSize = currentSettings->logBufferSize();
    record.maxCustomKeys = currentSettings->maxCustomKeys();
    // The launch work below depends on the user logging that the context starts, so it is skipped
    // when the installation fails.
    if (!installCrashReportingHandlers(record))
        return false;
    crashReportingSetupCompleted(mark);
    return true;
}

bool FLTCrashReportingController::installCrashReportingHandlers(const FLTContextInitData &record)
{
    if (!FLTContextInitialize(&record))
        return false;
    // Has to follow the context's initialisation, since it records a key at once and user logging
    // is started there.
    setupStateNotifications();
    return true;
}

void FLTCrashReportingController::crashReportingSetupCompleted(uint64_t mark)
{
    auto main = pf::DispatchQueue::main();
    // Holding a shared reference keeps the controller alive until the delayed checks have run.
    main->after(kPostStartCheckDelay, [self = shared_from_this()] { self->runPostStartChecks(); });
    // The marker outlives the start only when the process dies before the
    // main queue's first turn.
    main->async([this, mark] {
        // Reaching this point shows that the main queue is turning, so the launch counts as
        // successful and the next one finds no marker.
        removeLaunchFailureMarker();
        FLTUserLoggingRecordInternalKeyValue("com.faultline.first-run-loop-time",
                                             pf::str::format("%f", millisecondsSinceMark(mark)));
    });
}

void FLTCrashReportingController::runPostStartChecks()
{
    FLTExceptionCheckHandlers();
    // Nothing of the kit's to be replaced with a debugger attached or under
    // a sanitizer.
    if (FLTContextHandlersInstalled())
        FLTSignalCheckHandlers();
    checkForUserPromptSetting();
}

// Does nothing but log a warning. It stays quiet when the delegate has to be told about reports,
// because the application can then run its own prompt.
void FLTCrashReportingController::checkForUserPromptSetting()
{
    if (!settings()->userPromptEnabled() || delegateNeedsToBeInformedOfReports())
        return;
    TRLLog(TRLLogLevel::Warning, kCrash,
           "WARNING: the user prompt feature is enabled. As of Faultline 3.0.0, implementing a "
           "user prompt is the application's responsibility. See Faultline.h's notes about "
           "-faultlineDidDetectReportForLastExecution:completionHandler:");
}

void FLTCrashReportingController::processExistingReportPaths(const std::vector<std::string> &paths,
                                                             bool urgent)
{
    for (const std::string &path : paths)
        processExistingActiveReportPath(path, urgent);
}

// Ends in one of four ways: removal when there is nothing to submit, no action without a delegate,
// direct submission when urgent, or a decision by the delegate. In the second case the report
// stays where it is on disk.
void FLTCrashReportingController::processExistingActiveReportPath(const std::string &path,
                                                                  bool urgent)
{
    auto report = FLTInternalReport::reportWithPath(path);
    if (!report->needsToBeSubmitted()) {
        m_operationQueue->addOperation([this, report] { removeReport(report); });
        return;
    }
    auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    delegate->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
    if (urgent && canProcessUrgentReports()) {
        // Submits from within this call instead of queueing, so the work is under way before the
        // launch goes on to whatever made the last one fail.
        reportsController()->prepareAndSubmitReport(report, true, true);
        return;
    }
    // The report waits until the delegate calls the completion function. If it never does, nothing
    // is sent or removed in this run.
    delegate->reportingControllerDidDetectReportForLastExecution(
        *this, report,
        [this, report](bool submit) { handleDelegateCompletionForReport(report, submit); });
}

void FLTCrashReportingController::handleDelegateCompletionForReport(
    const std::shared_ptr<FLTInternalReport> &report, bool submit)
{
    // The delegate may answer later and from another thread, so the decision is carried out on the
    // work queue, in turn with the other report work.
    m_operationQueue->addOperation([this, report, submit] {
        if (!submit) {
            TRLLog(TRLLogLevel::Debug, kCrash, "Removing report at request of delegate");
            removeReport(report);
            return;
        }
        if (needsToPrompt()) {
            displayPermissionAlertForReport(report);
            return;
        }
        reportsController()->prepareAndSubmitReport(report, false, true);
    });
}

void FLTCrashReportingController::removeReport(const std::shared_ptr<FLTInternalReport> &report)
{
    m_fileManager->removeItemAtPath(report->path());
}

bool FLTCrashReportingController::delegateNeedsToBeInformedOfReports()
{
    auto delegate = m_delegate.lock();
    return delegate && delegate->reportingControllerMustInformDelegateOfReports(*this);
}

// The stored choice is 1 after a refusal, 2 after a single send and 3 after "always send". A
// refusal still returns true here, and setupAndDisplayAlert then repeats that answer without
// showing an alert.
bool FLTCrashReportingController::needsToPrompt()
{
    if (m_promptChoice == 2 || m_promptChoice == 3)
        return false;
    return settings()->userPromptEnabled();
}

// An urgent submission skips both questions, so it is allowed only when neither the user nor the
// delegate has to be consulted first.
bool FLTCrashReportingController::canProcessUrgentReports()
{
    return settings()->canProcessUrgentReports() && !needsToPrompt()
        && !delegateNeedsToBeInformedOfReports();
}

void FLTCrashReportingController::deliverCrashDelegateCallback()
{
    if (auto delegate = m_delegate.lock())
        delegate->detectedCrash();
}

std::shared_ptr<FLTNetworkClient> FLTCrashReportingController::networkClient()
{
    // Created at first use under the lock, because the main queue, the work queue and other
    // callers may ask at the same moment.
    std::lock_guard lock(m_mutex);
    if (!m_networkClient)
        m_networkClient
            = FLTNetworkClient::create(m_operationQueue, m_fileManager, weak_from_this());
    return m_networkClient;
}

std::shared_ptr<FLTReportsController> FLTCrashReportingController::reportsController()
{
    // Fetched before the lock is taken, because networkClient() locks m_mutex itself and would
    // otherwise lock it a second time on the same thread.
    auto client = networkClient();
    std::lock_guard lock(m_mutex);
    // The pointer is empty at first and again after reportsControllerDidCompleteAllSubmissions, so
    // a later report gets a new controller.
    if (!m_reportsController) {
        m_reportsController = std::make_shared<FLTReportsController>(
            m_operationQueue, weak_from_this(), client, m_fileManager);
    }
    return m_reportsController;
}

// Picks up reports that an earlier run left half processed or packaged but not sent. Both lists
// are taken here, on the calling thread, while the submissions run later on the queue, so reports
// that move on in the meantime are not included.
void FLTCrashReportingController::handleContentsInOtherReportingDirectories()
{
    const std::vector<std::string> processing
        = m_fileManager->claimReportsInDirectory(m_fileManager->processingPath(), m_reportLocks);
    m_operationQueue->addOperation([self = shared_from_this(), processing] {
        for (const std::string &path : processing)
            self->reportsController()->prepareAndSubmitReport(
                FLTInternalReport::reportWithPath(path), false, false);
    });
    m_fileManager->removeAbandonedPartialPackages();
    const std::vector<std::string> prepared = m_fileManager->preparedPathContents();
    // The uploads wait until the client has reconnected to its background session, and then go to
    // the work queue instead of running in the client's callback.
    networkClient()->attemptToReconnectBackgroundSession([self = shared_from_this(), prepared] {
        self->m_operationQueue->addOperation(
            [self, prepared] { self->uploadPreexistingFiles(prepared); });
    });
}

void FLTCrashReportingController::uploadPreexistingFiles(
    const std::vector<std::string> &packagePaths)
{
    for (const std::string &path : packagePaths) {
        // The list was made earlier, and a package may have been sent or removed since, so paths
        // that no longer exist are passed over.
        if (::access(path.c_str(), F_OK) == 0)
            reportsController()->uploadPackagedReportAtPath(path, false);
    }
}

// Waits kRetryDelay, then hands the upload to the work queue so that it does not run beside other
// report work. The shared reference keeps the controller alive during the wait. Another failure
// can lead back here through reportsControllerDidCompletePackageSubmission.
void FLTCrashReportingController::retryUploadForReportAtPath(const std::string &packagePath)
{
    auto queue = m_operationQueue;
    m_retryScheduler(kRetryDelay, [self = shared_from_this(), queue, packagePath] {
        queue->addOperation([self, packagePath] {
            TRLLog(TRLLogLevel::Debug, kCrash, "re-attempting report submission");
            self->reportsController()->uploadPackagedReportAtPath(packagePath, false);
        });
    });
}

// Without a delegate the answer is false, so background sessions are used only with explicit
// consent.
bool FLTCrashReportingController::networkClientCanUseBackgroundSessions()
{
    auto delegate = m_delegate.lock();
    return delegate && delegate->reportingControllerCanUseBackgroundSessions(*this);
}

void FLTCrashReportingController::networkClientDidFinishUpload(const std::string &path,
                                                               const pf::OptError &error)
{
    reportsController()->reportUploadAtPathCompleted(path, error);
}

std::string FLTCrashReportingController::APIKeyForReportsController()
{
    auto delegate = m_delegate.lock();
    return delegate ? delegate->APIKeyForCrashReportingController(*this) : std::string();
}

void FLTCrashReportingController::reportsControllerDidCompletePackageSubmission(
    const std::string &packagePath, const pf::OptError &error)
{
    // An empty error means success, and nothing more is scheduled for the package.
    if (!error) {
        TRLLog(TRLLogLevel::Debug, kCrash, "report submission successful");
        return;
    }
    const std::string description = error->localizedDescription();
    TRLLog(TRLLogLevel::Debug, kCrash, "report submission failed with error %s",
           description.c_str());
    FLTSDKLogWarn("Error: failed to submit report '%s'", description.c_str());
    retryUploadForReportAtPath(packagePath);
}

void FLTCrashReportingController::reportsControllerDidCompleteAllSubmissions()
{
    // The reset is queued because the reports controller may be the caller, and dropping the last
    // reference here could destroy it while its own method is still running. Operations queued
    // earlier also finish with it first.
    m_operationQueue->addOperation([self = shared_from_this()] {
        {
            std::lock_guard lock(self->m_mutex);
            self->m_reportsController.reset();
        }
        TRLLog(TRLLogLevel::Debug, kCrash, "report submission complete");
    });
}

bool FLTCrashReportingController::potentiallySubmittableCrashOccurred()
{
    if (!canProcessUrgentReports())
        return false;
    FLTSDKLogWarn("Attempting submission");
    return attemptCurrentReportSubmission();
}

// Submits a copy of this run's report, so the original directory stays in place while the process
// goes on using it.
bool FLTCrashReportingController::attemptCurrentReportSubmission()
{
    FLTSDKLogWarn("Attempting to submit the current report");
    const std::vector<std::string> active = m_fileManager->activePathContents();
    // With several directories there is no telling here which belongs to this run. An empty
    // directory list fails the same test.
    if (active.size() != 1) {
        FLTSDKLogWarn("More than one directory in active - cannot submit");
        return false;
    }
    const std::string copy = active[0] + "-submit";
    // copyItem returns an error value, so a true condition means that the copy failed. For a
    // directory "abc" the copy is "abc-submit" beside it.
    if (pf::files::copyItem(active[0], copy)) {
        FLTSDKLogWarn("Error: unable to copy report for submission");
        return false;
    }
    return reportsController()->prepareAndSubmitReport(FLTInternalReport::reportWithPath(copy),
                                                       true, true);
}

void FLTCrashReportingController::setAlertPresenter(AlertPresenter presenter)
{
    m_alertPresenter = std::move(presenter);
}

void FLTCrashReportingController::displayPermissionAlertForReport(
    const std::shared_ptr<FLTInternalReport> &report)
{
    // An extension shows no alert of its own, so the report is submitted without asking.
    if (FLTApplicationIsExtension()) {
        m_operationQueue->addOperation([self = shared_from_this(), report] {
            self->reportsController()->prepareAndSubmitReport(report, false, true);
        });
        return;
    }
    auto current = settings();
    std::optional<std::string> alwaysSend = current->interactivePromptAlwaysSendTitle();
    // An empty title would give a blank button, so it is treated as if no "always send" choice
    // were offered.
    if (alwaysSend && alwaysSend->empty())
        alwaysSend.reset();
    TRLLog(TRLLogLevel::Debug, kCrash, "Displaying permission alert");
    // The alert is modal and belongs on the main queue. The texts are read from the settings now
    // and carried along, so the main queue does not touch the settings for them.
    pf::DispatchQueue::main()->async([self = shared_from_this(), report, alwaysSend,
                                      title = current->interactivePromptTitle(),
                                      message = current->interactivePromptMessage(),
                                      cancel = current->interactivePromptCancelTitle(),
                                      send = current->interactivePromptSendTitle()] {
        self->setupAndDisplayAlert(title, message, cancel, send, alwaysSend, report);
    });
}

void FLTCrashReportingController::setupAndDisplayAlert(
    const std::string &title, const std::string &message, const std::string &cancel,
    const std::string &send, const std::optional<std::string> &alwaysSend,
    const std::shared_ptr<FLTInternalReport> &report)
{
    // Checked again here because several reports can queue alerts before the first is answered.
    // Those that follow then take the stored answer, and the user is not asked once per report.
    const int choice = m_promptChoice.load();
    if (choice == 2 || choice == 3) {
        handlePromptCompleteForReport(report, true, false);
        return;
    }
    if (choice == 1) {
        handlePromptCompleteForReport(report, false, false);
        return;
    }
    std::vector<std::string> buttons {send};
    if (alwaysSend)
        buttons.push_back(*alwaysSend);
    buttons.push_back(cancel);
    const std::optional<long> result = m_alertPresenter(title, message, buttons);
    // Nobody could be asked, so the report is neither sent nor removed, and no choice is stored.
    if (!result)
        return;
    constexpr long kFirstButton = 1000;
    // Results count up from 1000 in the order the buttons were added, and cancel is added last.
    // Send, always and cancel give 1000, 1001 and 1002. Without "always", cancel is 1001, which is
    // why the test below also checks that alwaysSend is present.
    const long cancelResult = kFirstButton + static_cast<long>(buttons.size()) - 1;
    handlePromptCompleteForReport(report, *result != cancelResult,
                                  alwaysSend && *result == kFirstButton + 1);
}

void FLTCrashReportingController::handlePromptCompleteForReport(
    const std::shared_ptr<FLTInternalReport> &report, bool submit, bool alwaysSubmit)
{
    // Carried out on the work queue, where the choice is stored together with its effect. The
    // choice is atomic because the main queue reads it in setupAndDisplayAlert.
    m_operationQueue->addOperation([self = shared_from_this(), report, submit, alwaysSubmit] {
        if (!submit) {
            self->m_promptChoice = 1;
            TRLLog(TRLLogLevel::Debug, kCrash, "Removing report at request of user");
            self->removeReport(report);
            return;
        }
        self->reportsController()->prepareAndSubmitReport(report, false, true);
        self->m_promptChoice = alwaysSubmit ? 3 : 2;
    });
}

void FLTCrashReportingController::setupStateNotifications()
{
    // Records a starting value, so a crash before the first notification still has the key. The
    // observers then switch it between "0" and "1".
    FLTUserLoggingRecordInternalKeyValue("com.faultline.in-background", "0");
    // The names the program's application object posts on this platform.
    auto &center = pf::NotificationCenter::defaultCenter();
    center.observe(this, "NSApplicationDidBecomeActiveNotification", nullptr,
                   [](const pf::Notification &) {
                       FLTUserLoggingRecordInternalKeyValue("com.faultline.in-background", "0");
                   });
    center.observe(this, "NSApplicationWillResignActiveNotification", nullptr,
                   [](const pf::Notification &) {
                       FLTUserLoggingRecordInternalKeyValue("com.faultline.in-background", "1");
                   });
}
