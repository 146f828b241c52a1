#pragma once

#include "pf/Data.h"
#include "pf/DispatchQueue.h"
#include "pf/Error.h"
#include "pf/NotificationCenter.h"
#include "pf/URLRequest.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class FLTBetaUpdate;
class FLTBetaController;
class FLTSettings;
class TRLNetworkClient;

// What the beta checker asks of the crash kit.
class FLTBetaControllerDelegate
{
public:
    virtual ~FLTBetaControllerDelegate() = default;
    virtual std::string APIKeyForBetaController(FLTBetaController &controller) = 0;
    virtual std::shared_ptr<FLTSettings> settingsForBetaController(FLTBetaController &controller)
        = 0;
};

// Asks the beta service whether a newer test build exists, for builds
// handed out to testers. It only ever works with a beta token: without one
// (and this system hands out none) start() registers nothing and no request
// is made.
//
// Once started, every settings download ("TRLSettingsAvailableNotification")
// starts a check. Checks and their answers run on the serial queue
// "com.trellis.faultline.mac.beta": one request at a time, retried by the
// network client up to 10 times; an answer suspends further checks for the
// settings' suspension time (an hour by default). The update found is kept
// as activeUpdate(); nothing is shown.
class FLTBetaController : public std::enable_shared_from_this<FLTBetaController>
{
public:
    using TokenSource = std::function<std::optional<std::string>()>;
    // Runs the block after so many seconds (the suspension timer).
    using Scheduler = std::function<void(double seconds, std::function<void()> block)>;

    static constexpr unsigned kRetryLimit = 10;
    static constexpr double kRequestTimeout = 10.0;

    // Without a token source, the system's: it never has a token. Without
    // a scheduler, the main queue's timers.
    explicit FLTBetaController(std::weak_ptr<FLTBetaControllerDelegate> delegate,
                               TokenSource tokenSource = {}, Scheduler scheduler = {});
    ~FLTBetaController();
    FLTBetaController(const FLTBetaController &) = delete;
    FLTBetaController &operator=(const FLTBetaController &) = delete;

    // Not in an extension, and installed from a build signed for
    // distribution (installation source 3).
    static bool isBetaSupported();

    // Takes the token; true when there is one, and then checks follow the
    // settings downloads.
    bool start();
    const std::optional<std::string> &betaToken() const { return m_betaToken; }

    void trellisSettingsDownloaded();
    void applicationWillEnterForeground();
    void checkForUpdate();
    bool shouldGetUpdates() const;
    bool retrying() const { return m_retrying; }
    bool checksSuspended() const { return m_checksSuspended; }
    std::shared_ptr<FLTBetaUpdate> activeUpdate() const;

    std::optional<pf::URL> betaUpdateURL() const;
    pf::URLRequest betaUpdateRequest(const pf::URL &url) const;
    double betaUpdateSuspendDurationSecs() const;

    // Waits, on the controller's queue, for the work queued so far.
    void waitForQueue() const;

private:
    void loadUpdate();
    void handleCompletedBetaRequest(const std::optional<pf::Data> &data, const pf::OptError &error);
    void didGetUpdate(const std::shared_ptr<FLTBetaUpdate> &update);
    void temporarilySuspendChecks();
    void allowChecks(unsigned long long generation);
    std::shared_ptr<FLTSettings> settings() const;

    std::weak_ptr<FLTBetaControllerDelegate> m_delegate;
    std::shared_ptr<TRLNetworkClient> m_networkClient;
    std::shared_ptr<pf::DispatchQueue> m_queue;
    TokenSource m_tokenSource;
    Scheduler m_scheduler;
    std::optional<std::string> m_betaToken;
    mutable std::mutex m_updateMutex; // guards m_activeUpdate
    std::shared_ptr<FLTBetaUpdate> m_activeUpdate;
    // The suspension timer in force: a newer one makes the older stale.
    std::atomic<unsigned long long> m_suspensionGeneration {0};
    std::atomic<bool> m_checksSuspended {false};
    std::atomic<bool> m_retrying {false}; // a request is under way
    pf::NotificationToken m_settingsObservation;
};
