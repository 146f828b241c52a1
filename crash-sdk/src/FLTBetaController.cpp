/*
 * Checks a server for a newer beta build and keeps the answer in m_activeUpdate. A settings
 * notification or a return to the foreground calls checkForUpdate, which moves to m_queue, and
 * loadUpdate then sends one request at a time. The network completion hops back to the same queue,
 * where the JSON is parsed into an FLTBetaUpdate. Any non-empty answer also suspends further
 * checks for a configured time. start needs an instance already owned by a shared_ptr, since the
 * callbacks are built from weak_from_this.
 */
#include "Faultline/FLTBetaController.h"

#include "Faultline/FLTApplication.h"
#include "Faultline/FLTBetaUpdate.h"
#include "Faultline/FLTReportsController.h"
#include "Faultline/FLTSettings.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLLog.h"
#include "Trellis/TRLNetworkClient.h"
#include "Trellis/TRLPinnedCertificates.h"
#include "Trellis/TRLSettings.h"
#include "Trellis/TRLSettingsOnboardingManager.h"
#include "Trellis/TRLURLBuilder.h"
#include "Trellis/Trellis.h"

#include "pf/Json.h"

namespace {

constexpr const char *kBeta = "Faultline:Beta";
constexpr const char *kQueueLabel = "com.trellis.faultline.mac.beta";
// In seconds, so one hour; handed to the settings lookup as the fallback value.
constexpr double kDefaultSuspendDuration = 3600.0;
// The installation source of a build signed for distribution.
constexpr int kSignedForDistribution = 3;

// Keeps a missing text distinct from an empty one: nullopt is passed on to the URL builder as
// nullopt, not as "".
std::optional<pf::Value> optionalText(const std::optional<std::string> &text)
{
    return text ? std::optional<pf::Value>(pf::Value(*text)) : std::nullopt;
}

} // namespace

// Both callables may be passed empty. A missing token source becomes one that yields no token, so
// start() then returns false; a missing scheduler becomes a delayed block on the main queue. Later
// code can therefore call either without a test.
FLTBetaController::FLTBetaController(std::weak_ptr<FLTBetaControllerDelegate> delegate,
                                     TokenSource tokenSource, Scheduler scheduler)
    : m_delegate(std::move(delegate))
    , m_queue(pf::DispatchQueue::create(kQueueLabel))
    , m_tokenSource(tokenSource ? std::move(tokenSource)
                                : [] { return std::optional<std::string>(); })
    , m_scheduler(scheduler ? std::move(scheduler)
                            : [](double seconds, std::function<void()> block) {
                                  pf::DispatchQueue::main()->after(seconds, std::move(block));
                              })
{
    // The client may come back null. Construction still succeeds, and loadUpdate gives up before
    // it sends anything.
    m_networkClient = TRLNetworkClient::create(nullptr, TRLMakePinnedRootsPinner());
    if (!m_networkClient)
        TRLLog(TRLLogLevel::Debug, kBeta, "Failed to configure networking");
}

FLTBetaController::~FLTBetaController() = default;

bool FLTBetaController::isBetaSupported()
{
    // Both conditions must hold: an app extension is refused even when its installation source is
    // 3, and an app with any other source is refused too.
    return !FLTApplicationIsExtension()
        && TRLApplicationInstallationSource() == kSignedForDistribution;
}

bool FLTBetaController::start()
{
    // Read once here and reused for each request. Without a token no observer is registered, so
    // downloaded settings trigger no check.
    m_betaToken = m_tokenSource();
    if (!m_betaToken)
        return false;
    // The observer holds a weak reference, because the controller keeps the observation: a strong
    // one would form a cycle and neither would be freed.
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    m_settingsObservation = pf::NotificationCenter::defaultCenter().addObserver(
        TRLSettingsAvailableNotification, nullptr, nullptr, [weak](const pf::Notification &) {
            if (auto self = weak.lock())
                self->trellisSettingsDownloaded();
        });
    return true;
}

void FLTBetaController::trellisSettingsDownloaded()
{
    checkForUpdate();
}

void FLTBetaController::applicationWillEnterForeground()
{
    checkForUpdate();
}

bool FLTBetaController::shouldGetUpdates() const
{
    return isBetaSupported() && !m_checksSuspended;
}

void FLTBetaController::checkForUpdate()
{
    // The flags are tested on the queue, not by the caller, so two triggers close together are
    // decided one after the other. The strong reference keeps the controller alive until the block
    // has run.
    m_queue->async([self = shared_from_this()] {
        if (!self->shouldGetUpdates() || self->m_retrying)
            return;
        self->loadUpdate();
    });
}

std::shared_ptr<FLTSettings> FLTBetaController::settings() const
{
    // The delegate is asked anew on each call, so changed settings apply to the next check. If the
    // delegate is gone or returns null, a default object stands in, and callers can use the result
    // without a null test.
    auto delegate = m_delegate.lock();
    auto settings = delegate
        ? delegate->settingsForBetaController(const_cast<FLTBetaController &>(*this))
        : nullptr;
    return settings ? settings : std::make_shared<FLTSettings>(nullptr);
}

std::optional<pf::URL> FLTBetaController::betaUpdateURL() const
{
    TRLURLBuilder builder = TRLURLBuilder::URL(settings()->betaEndpoint());
    builder.appendComponent("/spi/v2/platforms/");
    builder.appendComponent("mac");
    builder.appendComponent("/apps/");
    builder.escapeAndAppendComponent(TRLEscapedBundleIdentifier().value_or(""));
    builder.appendComponent("/beta_update_check");
    builder.appendValue(optionalText(TRLApplicationBuildVersion()), "build_version");
    builder.appendValue(optionalText(TRLApplicationDisplayVersion()), "display_version");
    builder.appendValue(pf::Value(Trellis::sharedSDK().instanceIdentifier()), "instance");
    // The installation source travels as decimal text, so a build that passes isBetaSupported
    // sends "3".
    builder.appendValue(pf::Value(std::to_string(TRLApplicationInstallationSource())), "source");
    return builder.URL();
}

pf::URLRequest FLTBetaController::betaUpdateRequest(const pf::URL &url) const
{
    auto delegate = m_delegate.lock();
    pf::URLRequest request = FLTReportsController::kitRequest(
        url, kRequestTimeout,
        delegate ? delegate->APIKeyForBetaController(const_cast<FLTBetaController &>(*this)) : "");
    // Without a token the header carries an empty value.
    request.setValue(m_betaToken.value_or(""), "X-Faultline-Beta-Token");
    return request;
}

double FLTBetaController::betaUpdateSuspendDurationSecs() const
{
    return settings()->betaSuspendDuration().toReal(kDefaultSuspendDuration);
}

void FLTBetaController::loadUpdate()
{
    TRLLog(TRLLogLevel::Debug, kBeta, "Loading beta update");
    const std::optional<pf::URL> url = betaUpdateURL();
    TRLLog(TRLLogLevel::Debug, kBeta, "Beta Update-Check url string: '%s'",
           url ? url->absoluteString().c_str() : "");
    // This return must come before m_retrying is set: with no request there is no completion to
    // clear the flag, and later checks would all be turned away.
    if (!url || !m_networkClient)
        return;
    // Set before the task starts, so a trigger that arrives while the request is in flight is
    // dropped, not queued.
    m_retrying = true;
    // Weak while the request is in flight, so a slow server doesn't keep the controller alive; the
    // completion does nothing if it is gone.
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    m_networkClient->startDataTask(betaUpdateRequest(*url), kRetryLimit,
                                   [weak](const std::optional<pf::Data> &data,
                                          const std::shared_ptr<const pf::URLResponse> &,
                                          const pf::OptError &error) {
                                       auto self = weak.lock();
                                       if (!self)
                                           return;
                                       // The completion returns to the queue before it touches any
                                       // state, so m_retrying is cleared on the queue that tests
                                       // it. The data and error are copied into the block, as the
                                       // references end with the callback.
                                       self->m_queue->async([self, data, error] {
                                           self->handleCompletedBetaRequest(data, error);
                                       });
                                   });
}

void FLTBetaController::handleCompletedBetaRequest(const std::optional<pf::Data> &data,
                                                   const pf::OptError &error)
{
    // Cleared either way: a failed check must not block every later one.
    m_retrying = false;
    // A failed or empty response returns before the suspension, so the next trigger may try again
    // at once.
    if (error || !data || data->empty()) {
        TRLLog(TRLLogLevel::Debug, kBeta, "Failed to load update '%s'",
               error ? error->localizedDescription().c_str() : "no data");
        return;
    }
    TRLLog(TRLLogLevel::Debug, kBeta, "Beta update loaded");
    // Done before parsing, so an answer that can't be read also waits out the period instead of
    // being asked for again on each foreground switch.
    temporarilySuspendChecks();
    pf::OptError parseError;
    const std::optional<pf::Value> answer = pf::json::parse(*data, 0, &parseError);
    // Points into answer, which must outlive it. Valid JSON of another type, such as [1], gives
    // null here and is logged as "not an object".
    const pf::Dictionary *dictionary = answer ? answer->dictionaryIf() : nullptr;
    if (!dictionary) {
        TRLLog(TRLLogLevel::Debug, kBeta, "Unable to deserialize beta update data: %s",
               parseError ? parseError->localizedDescription().c_str() : "not an object");
        return;
    }
    pf::OptError updateError;
    const auto update = FLTBetaUpdate::betaUpdateWithDictionary(*dictionary, &updateError);
    if (!update) {
        TRLLog(TRLLogLevel::Debug, kBeta, "Unable to read beta update data: %s",
               updateError ? updateError->localizedDescription().c_str() : "");
    }
    didGetUpdate(update);
}

void FLTBetaController::didGetUpdate(const std::shared_ptr<FLTBetaUpdate> &update)
{
    // A null update leaves the previous m_activeUpdate in place.
    if (!update) {
        TRLLog(TRLLogLevel::Debug, kBeta, "Beta update url is invalid");
        return;
    }
    // No question is put to the user: the update is kept.
    std::lock_guard lock(m_updateMutex);
    m_activeUpdate = update;
}

std::shared_ptr<FLTBetaUpdate> FLTBetaController::activeUpdate() const
{
    std::lock_guard lock(m_updateMutex);
    return m_activeUpdate;
}

void FLTBetaController::temporarilySuspendChecks()
{
    const double duration = betaUpdateSuspendDurationSecs();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values; checks then stay allowed.
    if (!(duration > 0))
        return;
    m_checksSuspended = true;
    // Each suspension takes a new number and its timer carries it. If timer 1 fires after
    // suspension 2 began, allowChecks compares 1 with 2 and leaves the checks suspended.
    const unsigned long long generation = ++m_suspensionGeneration;
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    m_scheduler(duration, [weak, generation] {
        if (auto self = weak.lock())
            self->allowChecks(generation);
    });
}

void FLTBetaController::allowChecks(unsigned long long generation)
{
    // A later suspension has its own timer.
    if (generation == m_suspensionGeneration)
        m_checksSuspended = false;
}

void FLTBetaController::waitForQueue() const
{
    // Waits for an empty block, so blocks queued earlier have run when it returns. A request still
    // in flight has not queued its completion yet and isn't waited for. Calling this from the
    // queue itself would deadlock.
    m_queue->sync([] {});
}
