/*
 * Exposes an event-logging kit as static calls that all work through one process-wide instance.
 * Starting it creates a controller once; each log call then fetches that controller under a mutex
 * and passes it a finished event. Until a start call has stored a controller, events are dropped
 * without an error, so starting has to come before logging. The same kit is also published as a
 * runtime class whose method table turns loosely typed message arguments into the typed static
 * calls.
 */
#include "Tally/Tally.h"

#include "Tally/TLYCrashEvent.h"
#include "Tally/TLYCustomEvent.h"
#include "Tally/TLYLogger.h"
#include "Tally/TLYPredefinedEvent.h"
#include "Tally/TLYTallyController.h"

#include "Trellis/TRLClass.h"
#include "Trellis/TRLClassRegistry.h"
#include "Trellis/TRLKit.h"
#include "Trellis/TRLObject.h"
#include "Trellis/Trellis.h"

namespace {

// Common last step of the event methods. The local shared pointer keeps the controller alive for
// the whole logEvent call, while the instance's mutex is already free again, so logging never runs
// under that lock. With no controller the event is simply released.
void hand(std::shared_ptr<const TLYEvent> event)
{
    if (const auto controller = Tally::sharedInstance().tallyController())
        controller->logEvent(std::move(event));
}

} // namespace

const std::shared_ptr<TRLClass> &Tally::kitClass()
{
    // The function-local static makes the class once, even when several threads ask first
    // together. The kit pointer is built with the aliasing constructor from an empty owner, so it
    // has no reference count and will never try to delete the static instance it points to.
    static const std::shared_ptr<TRLClass> shared = [] {
        // The kit object is the shared instance, which lives for the process.
        auto objectClass = std::make_shared<TRLClass>(
            "Tally", std::shared_ptr<TRLKit>(std::shared_ptr<TRLKit> {}, &sharedInstance()));
        pfui::MethodTable &table = objectClass->methodTable();
        using Kind = pfui::MethodTable::Kind;
        table.addMethod(Kind::Class, "startWithBetaToken:",
                        [](pfui::Object *, const pfui::MessageArguments &arguments) {
                            // The pointer form of any_cast yields null on a type mismatch instead
                            // of throwing. A missing argument and one that does not hold exactly a
                            // std::string therefore both start the kit without a token.
                            const auto *token = arguments.empty()
                                ? nullptr
                                : std::any_cast<std::string>(&arguments[0]);
                            startWithBetaToken(token ? Text(*token) : std::nullopt);
                            return std::any();
                        });
        table.addMethod(
            Kind::Class, "logPreviousSessionCrashedOnDate:",
            [](pfui::Object *, const pfui::MessageArguments &arguments) {
                // Only a stored double counts as a date. An int of 5, for example, gives a null
                // pointer, becomes nullopt, and the call logs nothing.
                const auto *date
                    = arguments.empty() ? nullptr : std::any_cast<double>(&arguments[0]);
                logPreviousSessionCrashedOnDate(date ? std::optional(*date) : std::nullopt);
                return std::any();
            });
        return objectClass;
    }();
    return shared;
}

Tally &Tally::sharedInstance()
{
    static Tally instance;
    return instance;
}

void Tally::startWithBetaToken(const Text &betaToken)
{
    sharedInstance().start(betaToken);
}

void Tally::start(const Text &betaToken)
{
    // Only the first start that completes has an effect; later calls return without looking at
    // their token. If the block throws, call_once leaves the flag unset and the next call tries
    // again. Threads that arrive during the first start wait for it, so they find the controller
    // stored.
    std::call_once(m_started, [&] {
        // Has to precede the first log line, so that the message is already handled under the
        // SDK's debug setting.
        configureLogging();
        TLYLogger::sharedLogger().log("Initialized");
        setTallyController(TLYTallyController::create(betaToken));
    });
}

void Tally::configureLogging()
{
    TLYLogger::sharedLogger().setDebugMode(Trellis::sharedSDK().debug());
}

std::shared_ptr<TLYTallyController> Tally::tallyController() const
{
    // The lock covers just the copy of the pointer. The caller's copy then stays valid even if the
    // stored controller is replaced.
    std::lock_guard lock(m_mutex);
    return m_tallyController;
}

void Tally::setTallyController(std::shared_ptr<TLYTallyController> controller)
{
    std::lock_guard lock(m_mutex);
    m_tallyController = std::move(controller);
}

// Does nothing without a date or before the kit has started. It calls logCrashEvent directly
// instead of going through hand, which is for ordinary events.
void Tally::logPreviousSessionCrashedOnDate(std::optional<double> date)
{
    if (!date)
        return;
    if (const auto controller = sharedInstance().tallyController())
        controller->logCrashEvent(std::make_shared<TLYCrashEvent>(*date, 0));
}

// Sets the pattern for the predefined events below: text arrives by value and is moved into the
// factory, attributes pass by reference, and the event is built before hand checks for a
// controller.
void Tally::logInviteWithMethod(Text method, const Attributes &custom)
{
    hand(TLYPredefinedEvent::inviteEvent(std::move(method), custom));
}

void Tally::logSignUpWithMethod(Text method, Flag success, const Attributes &custom)
{
    hand(TLYPredefinedEvent::signUpEvent(std::move(method), success, custom));
}

void Tally::logLoginWithMethod(Text method, Flag success, const Attributes &custom)
{
    hand(TLYPredefinedEvent::loginEvent(std::move(method), success, custom));
}

void Tally::logShareWithMethod(Text method, Text contentName, Text contentType, Text contentId,
                               const Attributes &custom)
{
    hand(TLYPredefinedEvent::shareEvent(std::move(method), std::move(contentName),
                                        std::move(contentType), std::move(contentId), custom));
}

void Tally::logPurchaseWithPrice(Price price, Text currency, Flag success, Text itemName,
                                 Text itemType, Text itemId, const Attributes &custom)
{
    hand(TLYPredefinedEvent::purchaseEvent(std::move(price), std::move(currency), success,
                                           std::move(itemName), std::move(itemType),
                                           std::move(itemId), custom));
}

void Tally::logLevelStart(Text levelName, const Attributes &custom)
{
    hand(TLYPredefinedEvent::levelStartEvent(std::move(levelName), custom));
}

void Tally::logLevelEnd(Text levelName, pf::Value score, Flag success, const Attributes &custom)
{
    hand(
        TLYPredefinedEvent::levelEndEvent(std::move(levelName), std::move(score), success, custom));
}

void Tally::logAddToCartWithPrice(Price price, Text currency, Text itemName, Text itemType,
                                  Text itemId, const Attributes &custom)
{
    hand(TLYPredefinedEvent::addToCartEvent(std::move(price), std::move(currency),
                                            std::move(itemName), std::move(itemType),
                                            std::move(itemId), custom));
}

void Tally::logStartCheckoutWithPrice(Price price, Text currency, pf::Value itemCount,
                                      const Attributes &custom)
{
    hand(TLYPredefinedEvent::startCheckoutEvent(std::move(price), std::move(currency),
                                                std::move(itemCount), custom));
}

void Tally::logRating(pf::Value rating, Text contentName, Text contentType, Text contentId,
                      const Attributes &custom)
{
    hand(TLYPredefinedEvent::ratingEvent(std::move(rating), std::move(contentName),
                                         std::move(contentType), std::move(contentId), custom));
}

void Tally::logContentViewWithName(Text contentName, Text contentType, Text contentId,
                                   const Attributes &custom)
{
    hand(TLYPredefinedEvent::contentViewEvent(std::move(contentName), std::move(contentType),
                                              std::move(contentId), custom));
}

void Tally::logSearchWithQuery(Text query, const Attributes &custom)
{
    hand(TLYPredefinedEvent::searchEvent(std::move(query), custom));
}

void Tally::logCustomEventWithName(const std::string &name, const Attributes &custom)
{
    // Checked ahead of hand so that no event object is built, and no name or attributes processed,
    // when nothing could receive it. Hand still makes its own check, since it fetches the
    // controller anew.
    if (!sharedInstance().tallyController())
        return;
    hand(std::make_shared<TLYCustomEvent>(name, custom));
}

std::string Tally::bundleIdentifier() const
{
    return "com.trellis.tally.mac";
}

std::string Tally::kitDisplayVersion() const
{
    return "1.3.6";
}

std::optional<std::string> Tally::kitBuildVersion() const
{
    return "29";
}

// Prefers to let a registered Faultline kit do the initialization, and returns without starting
// this kit itself. If that class is absent or does not conform to the kit protocol, this kit
// starts on its own without a token.
void Tally::initializeIfNeeded()
{
    const std::shared_ptr<TRLClass> faultline = TRLClassRegistry::classNamed("Faultline");
    if (faultline && faultline->conformsToTRLKit()) {
        faultline->kit()->initializeIfNeeded();
        return;
    }
    startWithBetaToken(std::nullopt);
}
