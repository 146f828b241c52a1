#pragma once

#include "Tally/TLYCrashEvent.h"
#include "Tally/TLYEvent.h"
#include "Tally/TLYEventFilter.h"
#include "Tally/TLYEventInbox.h"
#include "Tally/TLYMetadata.h"
#include "Tally/TLYSettings.h"
#include "Tally/TLYTimer.h"
#include "Tally/TLYUploaderDelegate.h"

#include "pf/NotificationToken.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pf {
class NotificationCenter;
class Operation;
class OperationQueue;
} // namespace pf
class TLYActivity;
class TLYCrashMetadata;
class TLYHarborAnalyticsBridge;
class TLYLogFile;
class TLYNetworkRetryHandler;
class TLYPackageLogOperation;
class TLYPowerMonitor;
class TLYUploadOperation;
class TLYUploader;
class TRLFileLock;

// The analytics kit's engine: one per process, made by the Tally facade.
//
// Callers on any thread only put events into an inbox (no file work, JSON
// or description text there, outside debug mode); the first event into an
// empty inbox queues one drain on the serial event queue and begins an
// activity that lasts until the drain has written everything. The drain
// takes the events in order and, per event: the settings gate, sampling,
// forwarding, the line (batched into one write per drain), and rotation
// when the log was over the size limit before the line, or the event
// flushes. A rotated log becomes compress, package, upload operations on
// the same queue; files left by earlier runs are taken up at start. From
// its rotation until its package is sent or kept, a log and what is made of
// it stay locked against other instances of the program (TRLFileLock).
//
// Settings: not known until the first settings dictionary (events are
// written, uploads cancelled and packages kept); then enabled (flush timer,
// pending packages sent) or disabled (every event file deleted, later
// events dropped). A package is deleted once delivered or refused for good
// (the server's client errors); any other end keeps it for the next start.
//
// Every member but the entry points runs on the event queue.
class TLYTallyController : public TLYUploaderDelegate,
                           public std::enable_shared_from_this<TLYTallyController>
{
public:
    static constexpr const char *kEventQueueName = "io.tally.EventQueue";
    static constexpr auto kTerminationWait = std::chrono::seconds(2);

    // What tests set; empty fields take the program's own.
    struct Options
    {
        std::optional<std::string> rootDirectory;
        std::optional<TLYMetadata> metadata;
        std::optional<bool> isFirstInstall;
        pf::NotificationCenter *notificationCenter = nullptr;
        TLYTimer::Scheduler scheduler;
        TRLNetworkClient::UniformSource uniform;
        std::shared_ptr<TLYPowerMonitor> powerMonitor;
        // Settings at start instead of the SDK core's cached ones.
        std::shared_ptr<const pf::Dictionary> settings;
        bool ignoreTrellisSettings = false;
    };

    static std::shared_ptr<TLYTallyController> create(const std::optional<std::string> &betaToken);
    static std::shared_ptr<TLYTallyController> create(const std::optional<std::string> &betaToken,
                                                      Options options);
    ~TLYTallyController() override;

    // <cache>/com.faultline.data/<escaped bundle id>/analytics/v2
    static std::string rootDirectory();
    static std::string eventDirectoryForRootDirectory(const std::string &root);
    static std::string crashMetadataPathForRootDirectory(const std::string &root);

    // Entry points, any thread.
    void logEvent(std::shared_ptr<const TLYEvent> event);
    void logCrashEvent(std::shared_ptr<const TLYCrashEvent> event);
    void enqueueEvent(std::shared_ptr<const TLYEvent> event);
    void initializeSettingsIfNeededWithTrellisSettings(
        std::shared_ptr<const pf::Dictionary> settingsDictionary);

    const std::shared_ptr<pf::OperationQueue> &eventQueue() const { return m_eventQueue; }
    // Waits, at most `timeout`, until the queue has nothing left to run
    // (uploads waiting for a server or a retry are not counted). Never from
    // the queue itself.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // Queue only.
    bool shouldLogEvent() const;
    bool shouldSubmitLogAtURL(const std::string &path) const;
    void rotateAndSubmitCurrentLog();
    void uploadAllMultipartFiles();
    void removeAllLogs();
    std::string generateNewLogPath() const;
    std::string multipartMimeURLWithBoundary(const std::string &boundary) const;
    static std::optional<std::string> boundaryFromURL(const std::string &path);
    const std::string &currentLogURL() const { return m_currentLogURL; }
    const std::string &rootEventDirectory() const { return m_rootEventDirectory; }
    const TLYSettings &settings() const { return m_settings; }
    const std::shared_ptr<TLYTimer> &flushTimer() const { return m_flushTimer; }

    // Uploader delegate.
    std::string uploaderFilePathForUniqueName(TLYUploader &uploader,
                                              const std::string &uniqueName) override;
    void uploaderDidFinishUpload(TLYUploader &uploader, const std::string &uniqueName,
                                 const pf::OptError &error) override;
    void uploaderCompletedRequest(TLYUploader &uploader, const pf::URLRequest &request,
                                  const std::shared_ptr<const pf::URLResponse> &response,
                                  const std::string &uniqueName, const pf::OptError &error,
                                  RetryCompletion completion) override;
    bool implementsChallenge() const override { return true; }
    void uploaderDidReceiveChallenge(
        TLYUploader &uploader, FLTURLSession &session,
        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
        const FLTURLSessionDelegate::ChallengeCompletion &completion) override;

    // Use create().
    TLYTallyController(std::optional<std::string> betaToken, Options options);

private:
    void start();
    void startOnQueue();
    void registerForApplicationLifecycleEvents();
    void push(TLYEventInbox::Entry entry);
    void scheduleDrain(std::uint64_t generation);
    void drain(std::uint64_t generation);
    void recordBatch(const TLYEventInbox &batch);
    void recordEvent(const std::shared_ptr<const TLYEvent> &event);
    void recordCrashEvent(const std::shared_ptr<const TLYEvent> &event);
    void writeCrashLines();
    void appendLine(const TLYEvent &event, const std::string &line);
    void flushPendingLines(const TLYMetadataSerializable &metadata);
    std::uint64_t currentLogSize() const;
    std::uint64_t onDiskLogSize() const;
    void logEventToHarbor(const TLYEvent &event);
    void applySettings(std::shared_ptr<const pf::Dictionary> settingsDictionary);
    void setupFlushTimer();
    void flushTimerFired();
    void cleanupAndProcessExistingFiles();
    void uploadMultipartFiles(const std::set<std::string> &packages);
    // A rotated log comes with its lock; a log found at start has none.
    std::vector<std::shared_ptr<pf::Operation>>
    operationsForUncompressedLog(const std::string &log,
                                 std::shared_ptr<TRLFileLock> lock = nullptr);
    std::vector<std::shared_ptr<pf::Operation>> operationsForCompressedLog(const std::string &gz);
    struct PackageChain
    {
        std::shared_ptr<TLYPackageLogOperation> packaging;
        std::shared_ptr<TLYUploadOperation> upload;
    };
    PackageChain packageChainForCompressedLog(const std::string &gz);
    std::shared_ptr<TLYUploadOperation> uploadOperationForFileAtURL(const std::string &path,
                                                                    const std::string &boundary);
    void addOperations(const std::vector<std::shared_ptr<pf::Operation>> &operations,
                       const std::string &activityName, std::uint64_t options);

    std::optional<std::string> m_betaToken;
    Options m_options;
    std::shared_ptr<pf::OperationQueue> m_eventQueue;

    // Inbox, any thread. A drain is queued only when none is queued or
    // running; the running one takes what arrives meanwhile. Nothing is
    // allocated or freed under the lock.
    std::mutex m_inboxMutex;
    TLYEventInbox m_inbox;
    bool m_drainScheduled = false;
    // Counts the times queued work took the inbox over: a drain of an
    // earlier count finds nothing of its own left.
    std::uint64_t m_drainGeneration = 0;
    std::unique_ptr<TLYActivity> m_inboxActivity;

    // Event queue only from here on.
    std::string m_rootDirectory;
    std::string m_rootEventDirectory;
    std::optional<TLYMetadata> m_metadata;
    std::shared_ptr<TLYCrashMetadata> m_previousExecutionMetadata;
    std::shared_ptr<TLYUploader> m_uploader;
    std::shared_ptr<TLYNetworkRetryHandler> m_networkRetryHandler;
    std::string m_currentLogURL;
    TLYEventFilter m_eventFilter;
    TLYSettings m_settings;
    std::shared_ptr<TLYTimer> m_flushTimer;
    std::shared_ptr<TLYHarborAnalyticsBridge> m_harborAnalyticsBridge;
    std::shared_ptr<TLYLogFile> m_logFile;
    // The drain's batch; swapped with the inbox, so that the chunks of
    // one are reused by the other.
    TLYEventInbox m_drainBatch;
    // Lines of this drain not yet written, and the time of the first.
    std::string m_pendingLines;
    double m_pendingFirstTimestamp = 0;
    std::size_t m_pendingHeaderBytes = 0;
    // Lines of the previous run's crash not yet written (the disk was
    // full), and the time of the first.
    std::string m_crashLines;
    double m_crashLinesTimestamp = 0;

    std::vector<pf::NotificationToken> m_observations;
};
