/*
 * Gives the host one shared object through which crash reporting is started, configured and fed
 * with user data. startWithAPIKey stores the delegate and the API key, then hands the kit class to
 * Trellis, and the kit's initialization leads back to start(), which builds the beta and crash
 * reporting controllers once. Those controllers get a weak pointer to the object and call back
 * into it for keys, settings and decisions, answered from Trellis or by asking the delegate.
 * m_mutex guards the delegate and both controller pointers, and callers work on copies taken under
 * it.
 */
#include "Faultline/Faultline.h"

#include "Faultline/FLTApplication.h"
#include "Faultline/FLTCrashReportingController.h"
#include "Faultline/FLTException.h"
#include "Faultline/FLTFileManager.h"
#include "Faultline/FLTInternalReport.h"
#include "Faultline/FLTReport.h"
#include "Faultline/FLTSettings.h"
#include "Faultline/FLTUserLogging.h"
#include "Faultline/FaultlineDelegate.h"
#include "Tally/Tally.h"
#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"
#include "Trellis/TRLKit.h"
#include "Trellis/TRLLog.h"
#include "Trellis/Trellis.h"

#include "pf/DispatchQueue.h"
#include "pf/Exception.h"
#include "pf/Files.h"
#include "pf/PropertyList.h"
#include "pf/SettingsFile.h"
#include "pf/StandardPaths.h"
#include "pf/Strings.h"

// Kit turns the static functions of Faultline into the virtual interface that Trellis works with.
// It has no state of its own, so one instance serves the whole process.
struct Faultline::Private
{
    // The class-level operations the SDK start uses.
    class Kit : public TRLKit
    {
    public:
        std::string bundleIdentifier() const override { return Faultline::bundleIdentifier(); }
        std::string kitDisplayVersion() const override { return Faultline::kitDisplayVersion(); }
        std::optional<std::string> kitBuildVersion() const override
        {
            return Faultline::kitBuildVersion();
        }
        void initializeIfNeeded() override { Faultline::initializeIfNeeded(); }
        bool implementsInitializeIfNeeded() const override { return true; }
    };
};

namespace {

constexpr const char *kFaultline = "Faultline";
// Exception type of a custom exception the host records.
constexpr uint32_t kCustomExceptionType = 4;

// Prints up to six decimals without trailing zeros: 2.5 goes from "2.500000" to "2.5", and 100
// from "100.000000" through "100." to "100". The zeros are cut before the point, so those in front
// of the point survive. A value that rounds to zero at six decimals, such as 0.0000001, becomes
// "0".
std::string numberText(double value)
{
    std::string text = pf::str::format("%f", value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

// The analytics kit is used by name, and only when it is present.
void sendToTally(const std::string &selector, const pfui::MessageArguments &arguments)
{
    // The lookup is repeated for each message, and without a registered class the message is
    // dropped silently. The receiver is null because the selector names a class method.
    if (auto tally = TRLClassRegistry::classNamed("Tally"))
        tally->methodTable().send(nullptr, pfui::MethodTable::Kind::Class, selector, arguments);
}

} // namespace

// Created on first use, with initialization that is thread-safe by the language. It has to be
// owned by a shared_ptr, as start() calls shared_from_this() and weak_from_this().
std::shared_ptr<Faultline> Faultline::sharedInstance()
{
    static const std::shared_ptr<Faultline> shared(new Faultline());
    return shared;
}

// The class object is built and registered on the first call only, so repeated starts pass the
// same class to Trellis and register it once.
const std::shared_ptr<TRLClass> &Faultline::kitClass()
{
    static const std::shared_ptr<TRLClass> shared = [] {
        auto objectClass = std::make_shared<TRLClass>(kFaultline, std::make_shared<Private::Kit>());
        TRLClassRegistry::registerClass(objectClass);
        return objectClass;
    }();
    return shared;
}

std::string Faultline::bundleIdentifier()
{
    return "com.trellis.faultline.mac";
}

std::string Faultline::kitDisplayVersion()
{
    return "3.8.6";
}

std::string Faultline::kitBuildVersion()
{
    return "124";
}

void Faultline::initializeIfNeeded()
{
    sharedInstance()->start();
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string &apiKey,
                                                      std::shared_ptr<FaultlineDelegate> delegate)
{
    auto faultline = sharedInstance();
    // The delegate goes in before Trellis is started, so that the controllers find it when they
    // ask. A null delegate leaves one set earlier in place.
    if (delegate)
        faultline->setDelegate(std::move(delegate));
    Trellis::sharedSDK().setAPIKey(apiKey);
    Trellis::with({kitClass()});
    return faultline;
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string &apiKey,
                                                      double /*afterDelay*/)
{
    // The delay is accepted for old callers but has no effect: the start happens at once.
    TRLLog(TRLLogLevel::Warning, kFaultline, "Warning, startWithAPIKey:afterDelay: is deprecated.");
    return startWithAPIKey(apiKey);
}

std::shared_ptr<Faultline> Faultline::startWithAPIKey(const std::string &apiKey,
                                                      std::shared_ptr<FaultlineDelegate> delegate,
                                                      double /*afterDelay*/)
{
    TRLLog(TRLLogLevel::Warning, kFaultline,
           "Warning, startWithAPIKey:delegate:afterDelay: is deprecated.");
    return startWithAPIKey(apiKey, std::move(delegate));
}

// Later calls, also from other threads, wait for the first to finish and then do nothing. A
// controller that fails to start is logged and not tried again, because the once flag is set all
// the same.
void Faultline::start()
{
    std::call_once(m_startOnce, [this] {
        // Taken before any other work, so that the controller's profiling counts the whole start.
        const uint64_t mark = FLTCrashReportingController::profilingMark();
        TRLLog(TRLLogLevel::Info, kFaultline, "Version %s (%s)", kitDisplayVersion().c_str(),
               kitBuildVersion().c_str());
        // Queued rather than called, which keeps the delegate's own code out of the start and on
        // the main queue. The captured pointer keeps this object alive until then.
        pf::DispatchQueue::main()->async(
            [self = shared_from_this()] { self->warnDelegateAboutMethods(); });
        auto fileManager = std::make_shared<FLTFileManager>();
        std::shared_ptr<FLTBetaController> beta;
        if (FLTBetaController::isBetaSupported()) {
            // A weak pointer, since this object owns the controller: a strong one back would form
            // a cycle.
            beta = std::make_shared<FLTBetaController>(weak_from_this());
            {
                // The pointer is published before beta->start(), so betaController() already
                // returns it during that call. The lock covers just the assignment, because
                // callbacks into this object take m_mutex themselves through delegate().
                std::lock_guard lock(m_mutex);
                m_betaController = beta;
            }
            if (!beta->start())
                TRLLog(TRLLogLevel::Error, kFaultline, "Beta could not be initialized");
        }
        auto controller
            = std::make_shared<FLTCrashReportingController>(fileManager, weak_from_this());
        {
            // From here started() reports true, even while the controller is still starting or if
            // its start then fails.
            std::lock_guard lock(m_mutex);
            m_crashReportingController = controller;
        }
        // Read after the beta controller has started. Without beta support there is no token, and
        // the crash controller receives nullopt.
        const std::optional<std::string> betaToken = beta ? beta->betaToken() : std::nullopt;
        if (!controller->startWithProfilingMark(mark, betaToken))
            TRLLog(TRLLogLevel::Error, kFaultline, "Crash reporting could not be initialized");
        pfui::MessageArguments tokenArgument;
        // Without a token the message still goes out, with an empty argument list.
        if (betaToken)
            tokenArgument.emplace_back(*betaToken);
        sendToTally("startWithBetaToken:", tokenArgument);
    });
}

bool Faultline::started() const
{
    std::lock_guard lock(m_mutex);
    return m_crashReportingController != nullptr;
}

// Returns a copy of the pointer, so the controller stays alive for the caller after the lock is
// released. It is null before the start; betaController() works alike and is also null where beta
// is not supported.
std::shared_ptr<FLTCrashReportingController> Faultline::crashReportingController() const
{
    std::lock_guard lock(m_mutex);
    return m_crashReportingController;
}

std::shared_ptr<FLTBetaController> Faultline::betaController() const
{
    std::lock_guard lock(m_mutex);
    return m_betaController;
}

std::shared_ptr<FaultlineDelegate> Faultline::delegate() const
{
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void Faultline::setDelegate(std::shared_ptr<FaultlineDelegate> delegate)
{
    std::lock_guard lock(m_mutex);
    // Reads the member directly, as started() would lock the mutex already held here. The late
    // delegate is still stored and receives the callbacks that follow.
    if (m_crashReportingController) {
        TRLLog(TRLLogLevel::Warning, kFaultline,
               "Warning, setting delegate after start. Make sure to set the Faultline delegate "
               "before calling startWithAPIKey:.., or +[Trellis with...] to avoid missing some "
               "delegate callbacks.");
    }
    m_delegate = std::move(delegate);
}

void Faultline::setDebugMode(bool /*debugMode*/)
{
    Trellis::sharedSDK().setDebug(true);
    if (started()) {
        TRLLog(TRLLogLevel::Warning, kFaultline,
               "Warning, consider enabling debug mode before starting Faultline");
    }
}

std::string Faultline::APIKey() const
{
    return Trellis::sharedSDK().APIKey().value_or("");
}

// Finds the install identifier in the settings file under the user's data directory. A file that
// can't be read, doesn't parse or isn't a dictionary gives nullopt, as does an entry that isn't a
// string. The file is read again on each call.
std::optional<std::string> Faultline::getHistoricInstallID()
{
    const std::string path = pf::paths::dataHome() + "/com.faultline/FLTUserDefaults.plist";
    const auto bytes = pf::files::readRegularFile(path, pf::settingsfile::kMaximumFileLength,
                                                  nullptr, pf::files::FollowLinks::Yes);
    const auto defaults = bytes ? pf::plist::parse(*bytes) : std::nullopt;
    if (!defaults || !defaults->isDictionary())
        return std::nullopt;
    const std::string *identifier = (*defaults)["com.faultline.iuuid"].stringIf();
    // The pointer refers into the parsed list, which ends with this function, so the string is
    // copied out.
    return identifier ? std::optional(*identifier) : std::nullopt;
}

std::string Faultline::installID() const
{
    // The historic identifier wins over the one from Trellis. The argument of value_or is
    // evaluated first in either case, so Trellis is asked for its identifier even when it isn't
    // used.
    return getHistoricInstallID().value_or(Trellis::sharedSDK().installID());
}

bool Faultline::isFirstInstall() const
{
    return Trellis::sharedSDK().isFirstInstall();
}

void Faultline::setUserIdentifier(const std::optional<std::string> &identifier)
{
    FLTUserLoggingRecordInternalKeyValue("com.faultline.user-id", identifier);
}

void Faultline::setUserName(const std::optional<std::string> &name)
{
    FLTUserLoggingRecordInternalKeyValue("com.faultline.user-name", name);
}

void Faultline::setUserEmail(const std::optional<std::string> &email)
{
    FLTUserLoggingRecordInternalKeyValue("com.faultline.user-email", email);
}

void Faultline::setObjectValue(const std::optional<std::string> &value, const std::string &key)
{
    FLTUserLoggingRecordUserKeyValue(key, value);
}

// Numbers and flags are stored as text through setObjectValue: 42 becomes "42", true becomes "1"
// and false "0".
void Faultline::setIntValue(int value, const std::string &key)
{
    setObjectValue(std::to_string(value), key);
}

void Faultline::setBoolValue(bool value, const std::string &key)
{
    setObjectValue(value ? "1" : "0", key);
}

void Faultline::setFloatValue(float value, const std::string &key)
{
    setObjectValue(numberText(value), key);
}

void Faultline::recordError(const std::string &domain, int64_t code,
                            const FLTUserLoggingInfo &userInfo,
                            const FLTUserLoggingInfo &additionalUserInfo)
{
    FLTUserLoggingRecordError(domain, code, userInfo, additionalUserInfo);
}

void Faultline::recordCustomExceptionName(const std::string &name, const std::string &reason,
                                          const std::vector<FLTExceptionFrame> &frames)
{
    // The callee gets raw pointers into the caller's strings and frames, which are valid for the
    // length of this call.
    FLTExceptionRecord(kCustomExceptionType, name.c_str(), reason.c_str(), frames.data(),
                       frames.size(), false);
}

void Faultline::setDevelopmentPlatformName(const std::optional<std::string> &name)
{
    FLTUserLoggingRecordInternalKeyValue("com.faultline.development-platform-name", name);
}

void Faultline::setDevelopmentPlatformVersion(const std::optional<std::string> &version)
{
    FLTUserLoggingRecordInternalKeyValue("com.faultline.development-platform-version", version);
}

// Nothing is read back: this getter and the one for the version log a warning and return nullopt,
// whatever was set before.
std::optional<std::string> Faultline::developmentPlatformName() const
{
    TRLLog(TRLLogLevel::Warning, kFaultline, "developmentPlatformName is write-only");
    return std::nullopt;
}

std::optional<std::string> Faultline::developmentPlatformVersion() const
{
    TRLLog(TRLLogLevel::Warning, kFaultline, "developmentPlatformVersion is write-only");
    return std::nullopt;
}

void Faultline::logEvent(const std::string &name, const pf::Dictionary &attributes)
{
    Tally::logCustomEventWithName(name, attributes);
}

// Ends the process on purpose with a trap instruction, so a host can try out its crash reporting.
void Faultline::crash()
{
    __builtin_trap();
}

void Faultline::throwException()
{
    throw pf::Exception("FaultlineTestException",
                        "This is an Objective-C exception using for testing.");
}

// The controllers ask through methods like this one, passing themselves. The argument goes unused,
// since the answers are the same as those of the public getters.
std::string Faultline::APIKeyForCrashReportingController(FLTCrashReportingController &)
{
    return APIKey();
}

std::string Faultline::installIDForCrashReportingController(FLTCrashReportingController &)
{
    return installID();
}

bool Faultline::isFirstInstallForCrashReportingController(FLTCrashReportingController &)
{
    return isFirstInstall();
}

std::shared_ptr<FLTSettings>
Faultline::settingsForCrashReportingController(FLTCrashReportingController &)
{
    return std::make_shared<FLTSettings>(Trellis::sharedSDK().settings());
}

// Takes its own copy of the delegate. No delegate counts as having no legacy methods.
bool Faultline::delegateRespondsToLegacyMethods()
{
    auto host = delegate();
    return host
        && (host->implementsDidDetectCrashDuringPreviousExecutionWithReport()
            || host->implementsDidDetectCrashDuringPreviousExecution());
}

void Faultline::warnDelegateAboutMethods()
{
    auto host = delegate();
    if (!host)
        return;
    if (delegateRespondsToLegacyMethods()) {
        TRLLog(TRLLogLevel::Warning, kFaultline,
               "The Faultline delegate '%s' implements deprecated methods.  Please see "
               "Faultline.h for details.",
               host->description().c_str());
    }
    // The order matters: the delegate is asked for its choice only if it implements the method,
    // and the warning needs both a yes and a process that is an extension.
    if (host->implementsCanUseBackgroundSessions() && host->faultlineCanUseBackgroundSessions(*this)
        && FLTApplicationIsExtension()) {
        TRLLog(TRLLogLevel::Warning, kFaultline,
               "Background sessions are not supported in extensions. Please see Faultline.h for "
               "details.");
    }
}

bool Faultline::shouldInstallCrashCallback()
{
    auto host = delegate();
    return host && host->implementsDidDetectCrash();
}

void Faultline::detectedCrash()
{
    if (auto host = delegate())
        host->faultlineDidDetectCrash(*this);
}

bool Faultline::reportingControllerCanUseBackgroundSessions(FLTCrashReportingController &)
{
    // A delegate that implements the method decides alone, even in an extension. Otherwise
    // background sessions are used except in extensions.
    auto host = delegate();
    return host && host->implementsCanUseBackgroundSessions()
        ? host->faultlineCanUseBackgroundSessions(*this)
        : !FLTApplicationIsExtension();
}

// True when the delegate takes the completion or has a legacy method. A delegate with only the
// plain report method doesn't count, because it is told without holding up the submission.
bool Faultline::reportingControllerMustInformDelegateOfReports(FLTCrashReportingController &)
{
    auto host = delegate();
    return host
        && (host->implementsDidDetectReportWithCompletion() || delegateRespondsToLegacyMethods());
}

// Tells the delegate about the last run's report and settles whether it is submitted. The plain
// callback and the legacy ones run later on the main queue, while the one with a completion runs
// on the calling thread. On the paths where the delegate doesn't receive the completion, it is
// called here with true.
void Faultline::reportingControllerDidDetectReportForLastExecution(
    FLTCrashReportingController &controller, const std::shared_ptr<FLTInternalReport> &report,
    const SubmitCompletion &completion)
{
    auto host = delegate();
    std::shared_ptr<FLTReport> view;
    if (host && host->implementsDidDetectReport()) {
        view = std::make_shared<FLTReport>(report, true);
        // The block captures the delegate itself, so replacing it through setDelegate doesn't
        // affect a callback already queued.
        pf::DispatchQueue::main()->async(
            [host, view] { host->faultlineDidDetectReportForLastExecution(view); });
    }
    if (!host || !reportingControllerMustInformDelegateOfReports(controller)) {
        completion(true);
        return;
    }
    // A view made for the plain callback is reused, so both callbacks see the same object.
    if (!view)
        view = std::make_shared<FLTReport>(report);
    // Here the delegate takes over the decision and has to call the completion. With legacy
    // methods alone nobody could answer, so submission goes ahead at once.
    if (host->implementsDidDetectReportWithCompletion())
        host->faultlineDidDetectReportForLastExecution(view, completion);
    else
        completion(true);
    // Both legacy methods are called if both are implemented, the one with the report first. This
    // also holds when the delegate was handed the completion above.
    pf::DispatchQueue::main()->async([self = shared_from_this(), host, view] {
        if (host->implementsDidDetectCrashDuringPreviousExecutionWithReport())
            host->faultlineDidDetectCrashDuringPreviousExecution(*self, view);
        if (host->implementsDidDetectCrashDuringPreviousExecution())
            host->faultlineDidDetectCrashDuringPreviousExecution(*self);
    });
}

void Faultline::reportingControllerInternalDidDetectReportForLastExecution(
    FLTCrashReportingController &, const std::shared_ptr<FLTInternalReport> &report)
{
    // Lives on the stack, as it is needed only to check for a crash and read its date. Reports of
    // other kinds are not passed to the analytics kit.
    FLTReport view(report);
    if (!view.isCrash())
        return;
    pfui::MessageArguments arguments;
    // A crash without a creation date is still announced, with no argument. The list is captured
    // by value because the block outlives this call.
    if (const auto date = view.dateCreated())
        arguments.emplace_back(*date);
    pf::DispatchQueue::main()->async(
        [arguments] { sendToTally("logPreviousSessionCrashedOnDate:", arguments); });
}

bool Faultline::reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController &,
                                                              int signal)
{
    // Without a delegate, or with one that doesn't implement the method, the answer is false.
    auto host = delegate();
    return host && host->implementsEnsureDeliveryOfUnixSignal()
        && host->faultlineEnsureDeliveryOfUnixSignal(*this, signal);
}

std::string Faultline::APIKeyForBetaController(FLTBetaController &)
{
    return APIKey();
}

std::shared_ptr<FLTSettings> Faultline::settingsForBetaController(FLTBetaController &)
{
    return std::make_shared<FLTSettings>(Trellis::sharedSDK().settings());
}
