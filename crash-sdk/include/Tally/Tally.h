#pragma once

#include "Tally/TLYDecimal.h"

#include "Trellis/TRLKit.h"

#include "pf/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class TLYTallyController;
class TRLClass;

// The analytics kit's public face. The application logs through the class
// operations (any thread); each builds an event and hands it to the one
// controller, which does all further work on its own queue. Events logged
// before the kit started are dropped without a word.
//
// The kit is started once per process: by the crash kit, with its beta
// token, when a class named "Faultline" that is a kit is present;
// otherwise by the SDK start through initializeIfNeeded(). A static
// library keeps only what is referenced, so the program registers
// kitClass() itself before the SDK start.
class Tally : public TRLKit
{
public:
    using Text = std::optional<std::string>;
    using Attributes = pf::Dictionary;
    using Price = std::optional<TLYDecimal>;
    using Flag = std::optional<bool>;

    // The class "Tally"; its table answers "sharedInstance",
    // "startWithBetaToken:" and "logPreviousSessionCrashedOnDate:" (a date
    // as seconds since 1970, or none).
    static const std::shared_ptr<TRLClass> &kitClass();
    static Tally &sharedInstance();

    // Starts the kit once; later calls change nothing.
    static void startWithBetaToken(const Text &betaToken);
    static void logPreviousSessionCrashedOnDate(std::optional<double> date);

    static void logInviteWithMethod(Text method, const Attributes &custom = {});
    static void logSignUpWithMethod(Text method, Flag success, const Attributes &custom = {});
    static void logLoginWithMethod(Text method, Flag success, const Attributes &custom = {});
    static void logShareWithMethod(Text method, Text contentName, Text contentType, Text contentId,
                                   const Attributes &custom = {});
    static void logPurchaseWithPrice(Price price, Text currency, Flag success, Text itemName,
                                     Text itemType, Text itemId, const Attributes &custom = {});
    static void logLevelStart(Text levelName, const Attributes &custom = {});
    static void logLevelEnd(Text levelName, pf::Value score, Flag success,
                            const Attributes &custom = {});
    static void logAddToCartWithPrice(Price price, Text currency, Text itemName, Text itemType,
                                      Text itemId, const Attributes &custom = {});
    static void logStartCheckoutWithPrice(Price price, Text currency, pf::Value itemCount,
                                          const Attributes &custom = {});
    static void logRating(pf::Value rating, Text contentName, Text contentType, Text contentId,
                          const Attributes &custom = {});
    static void logContentViewWithName(Text contentName, Text contentType, Text contentId,
                                       const Attributes &custom = {});
    static void logSearchWithQuery(Text query, const Attributes &custom = {});
    static void logCustomEventWithName(const std::string &name, const Attributes &custom = {});

    // TRLKit.
    std::string bundleIdentifier() const override;
    std::string kitDisplayVersion() const override;
    std::optional<std::string> kitBuildVersion() const override;
    void initializeIfNeeded() override;
    bool implementsInitializeIfNeeded() const override { return true; }

    void configureLogging();
    void start(const Text &betaToken);
    std::shared_ptr<TLYTallyController> tallyController() const;
    void setTallyController(std::shared_ptr<TLYTallyController> controller);

private:
    mutable std::mutex m_mutex;
    std::once_flag m_started;
    std::shared_ptr<TLYTallyController> m_tallyController;
};
