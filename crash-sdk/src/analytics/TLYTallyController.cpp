/*
 * Records analytics events into log files and takes each log through compression, packaging and
 * upload. Events enter m_inbox under a mutex, and a drain on m_eventQueue turns them into lines,
 * gathers these in memory and appends them to the current log. Rotation gives later lines a new
 * log and queues the old one as a chain of dependent operations. The log, metadata and settings
 * are worked on from that queue, which runs one operation at a time, and have no lock of their
 * own. start() has to queue its setup block before the first event is pushed.
 */
#include "Tally/TLYTallyController.h"

#include "Tally/TLYActivity.h"
#include "Tally/TLYActivityOperation.h"
#include "Tally/TLYCleanupFilesOperation.h"
#include "Tally/TLYCompressLogOperation.h"
#include "Tally/TLYCrashMetadata.h"
#include "Tally/TLYFileUtils.h"
#include "Tally/TLYHarborAnalyticsBridge.h"
#include "Tally/TLYLifecycleEvent.h"
#include "Tally/TLYLogFile.h"
#include "Tally/TLYLogger.h"
#include "Tally/TLYNetworkRetryHandler.h"
#include "Tally/TLYPackageLogOperation.h"
#include "Tally/TLYPredefinedEvent.h"
#include "Tally/TLYRotateCrashMetadataOperation.h"
#include "Tally/TLYSeams.h"
#include "Tally/TLYUploadOperation.h"
#include "Tally/TLYUploader.h"
#include "Tally/TLYWriteEventOperation.h"

#include "Trellis/TRLFileLock.h"
#include "Trellis/TRLHelpers.h"
#include "Trellis/TRLMultipartMimeStreamEncoder.h"
#include "Trellis/TRLNetworkResponseHandler.h"
#include "Trellis/TRLSettingsOnboardingManager.h"
#include "Trellis/Trellis.h"

#include "pf/BlockOperation.h"
#include "pf/Files.h"
#include "pf/Json.h"
#include "pf/NotificationCenter.h"
#include "pf/OperationQueue.h"
#include "pf/StandardPaths.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// Lines of one drain are written together, or sooner once this many bytes
// wait.
constexpr std::size_t kWriteBatchBytes = 64 * 1024;
// Batches one drain takes before it makes way for the queue's other work.
constexpr int kDrainRounds = 16;
// waitUntilIdle() looks again after each such pause; it has no signal to wait for.
constexpr auto kIdlePollInterval = std::chrono::milliseconds(2);
constexpr const char *kWillTerminate = "NSApplicationWillTerminateNotification";

TLYLogger &logger()
{
    return TLYLogger::sharedLogger();
}

// Names whose packages the server refused for good: kept would mean sent
// again and refused again.
bool isFinalRefusal(const pf::OptError &error)
{
    // The domain is compared first because another domain may use the same code numbers for
    // something else. An error that fails this test leaves the package on disk, where a later
    // listing can find it.
    return error && error->domain() == kTRLNetworkErrorDomain
        && (error->code() == TRLNetworkErrorClientError
            || error->code() == TRLNetworkErrorUnexpectedResponse);
}

} // namespace

std::shared_ptr<TLYTallyController>
TLYTallyController::create(const std::optional<std::string> &betaToken)
{
    return create(betaToken, Options());
}

std::shared_ptr<TLYTallyController>
TLYTallyController::create(const std::optional<std::string> &betaToken, Options options)
{
    auto controller = std::make_shared<TLYTallyController>(betaToken, std::move(options));
    // Starting is a step of its own because start() calls weak_from_this(), which gives an empty
    // pointer until a shared_ptr owns the object. From the constructor, the queued blocks and
    // observers would never reach the controller.
    controller->start();
    return controller;
}

TLYTallyController::TLYTallyController(std::optional<std::string> betaToken, Options options)
    : m_betaToken(std::move(betaToken))
    , m_options(std::move(options))
    , m_eventQueue(std::make_shared<pf::OperationQueue>())
    , m_logFile(std::make_shared<TLYLogFile>())
{
    m_eventQueue->setName(kEventQueueName);
    // Drains, settings, the flush and the start block share m_settings, m_metadata and m_logFile
    // without a lock. Allowing two operations at once would let them change these together.
    m_eventQueue->setMaxConcurrentOperationCount(1);
    // Paths only; the directory is made on the queue.
    m_rootDirectory = m_options.rootDirectory.value_or(rootDirectory());
    m_rootEventDirectory = eventDirectoryForRootDirectory(m_rootDirectory);
    // Only the name is chosen here. The log is opened when the first lines are flushed to it.
    m_currentLogURL = generateNewLogPath();
}

TLYTallyController::~TLYTallyController() = default;

std::string TLYTallyController::rootDirectory()
{
    // With a cache home of "/home/u/.cache" and the identifier "app" this gives
    // "/home/u/.cache/com.faultline.data/app/analytics/v2". Without an identifier the directory is
    // the one named "unknown".
    return pf::paths::cacheHome() + "/com.faultline.data/"
        + TRLEscapedBundleIdentifier().value_or("unknown") + "/analytics/v2";
}

std::string TLYTallyController::eventDirectoryForRootDirectory(const std::string &root)
{
    return root + "/events";
}

std::string TLYTallyController::crashMetadataPathForRootDirectory(const std::string &root)
{
    // This lies beside the events directory and not inside it, so removeAllLogs() leaves it in
    // place.
    return root + "/crash_metadata";
}

// ---- start ----------------------------------------------------------------

void TLYTallyController::start()
{
    // The queue and the observations are members, so blocks that held the controller strongly
    // could keep it alive. With a weak pointer, a block that runs after the controller is gone
    // does nothing.
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    // This goes into the queue ahead of all drains, because recordEvent() uses m_metadata without
    // checking that it is set.
    m_eventQueue->addOperation([weakSelf] {
        if (const auto self = weakSelf.lock())
            self->startOnQueue();
    });
    registerForApplicationLifecycleEvents();
    pf::NotificationCenter &center = m_options.notificationCenter
        ? *m_options.notificationCenter
        : pf::NotificationCenter::defaultCenter();
    if (!m_options.ignoreTrellisSettings)
        m_observations.push_back(
            center.addObserver(TRLSettingsAvailableNotification, nullptr, nullptr,
                               [weakSelf](const pf::Notification &) {
                                   if (const auto self = weakSelf.lock())
                                       self->initializeSettingsIfNeededWithTrellisSettings(
                                           Trellis::sharedSDK().settings());
                               }));
    // An explicit option decides. Failing that, supplied metadata means no first install and
    // Trellis is not asked. When there is an install event it is pushed before the launch event,
    // so it comes first in the log.
    const bool firstInstall = m_options.isFirstInstall.value_or(
        m_options.metadata ? false : Trellis::sharedSDK().isFirstInstall());
    if (firstInstall)
        enqueueEvent(TLYLifecycleEvent::installEvent());
    enqueueEvent(TLYLifecycleEvent::appLaunchedEvent());
    // This is called even when the settings are null: the waiting events are then recorded and
    // applySettings() returns early. The observer above was registered first, so settings that
    // arrive in between are not missed, and a second set does no harm because only the first is
    // applied.
    initializeSettingsIfNeededWithTrellisSettings(
        m_options.settings
            ? m_options.settings
            : (m_options.ignoreTrellisSettings ? nullptr : Trellis::sharedSDK().settings()));
    // Recovery is queued from here, after the settings known at start:
    // queued from the start block it could overtake them, and the uploads
    // it builds for packages made from earlier logs would then be cancelled
    // for settings not yet known, while the settings' own listing of
    // packages ran before those packages existed: they waited for the next
    // start.
    m_eventQueue->addOperation([weakSelf] {
        if (const auto self = weakSelf.lock())
            self->cleanupAndProcessExistingFiles();
    });
}

void TLYTallyController::startOnQueue()
{
    (void)pf::files::createDirectory(m_rootEventDirectory);
    // There is no dictionary yet. Until applySettings() brings one, events are recorded but the
    // upload operations are created cancelled.
    m_settings = TLYSettings();
    m_metadata = m_options.metadata ? *m_options.metadata
                                    : TLYMetadata::fromTrellis(Trellis::sharedSDK(), m_betaToken);
    TLYRotateCrashMetadataOperation rotation(crashMetadataPathForRootDirectory(m_rootDirectory),
                                             *m_metadata);
    // The rotation is run directly and not queued, since its result is read on the next line and
    // the object lives only in this function.
    rotation.start();
    m_previousExecutionMetadata = rotation.crashMetadata();
    // Made before the uploader, whose delegate calls go to this handler without a check for null.
    m_networkRetryHandler
        = std::make_shared<TLYNetworkRetryHandler>(m_options.scheduler, m_options.uniform);
    // The uploader gets a weak pointer to its delegate; the controller owns the uploader, and a
    // strong one back would keep both alive.
    m_uploader = TLYUploader::create(m_eventQueue, weak_from_this(), m_options.powerMonitor);
    m_harborAnalyticsBridge = std::make_shared<TLYHarborAnalyticsBridge>();
}

void TLYTallyController::registerForApplicationLifecycleEvents()
{
    pf::NotificationCenter &center = m_options.notificationCenter
        ? *m_options.notificationCenter
        : pf::NotificationCenter::defaultCenter();
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    for (const auto &[notification, eventName] : TLYLifecycleEvent::notificationNameMap()) {
        (void)eventName;
        m_observations.push_back(center.addObserver(
            notification, nullptr, nullptr, [weakSelf](const pf::Notification &posted) {
                const auto self = weakSelf.lock();
                if (!self)
                    return;
                // One block serves all the notifications: the posted name selects the event, so
                // the map's event name is not needed in the loop.
                self->enqueueEvent(TLYLifecycleEvent::eventWithNotification(posted.name()));
                // The process ends once the observers return: give the
                // line a bounded moment to reach the disk.
                if (posted.name() == kWillTerminate)
                    (void)TLYActivity::waitUntilSuddenTerminationAllowed(kTerminationWait);
            }));
    }
}

// ---- entry points -----------------------------------------------------------

void TLYTallyController::logEvent(std::shared_ptr<const TLYEvent> event)
{
    if (!event)
        return;
    // The description is built only in debug mode, as it puts the event's attributes into text on
    // the caller's thread.
    if (logger().debugMode())
        logger().log("Logging Tally event: %s", event->description().c_str());
    enqueueEvent(std::move(event));
}

void TLYTallyController::enqueueEvent(std::shared_ptr<const TLYEvent> event)
{
    push({std::move(event), false});
}

void TLYTallyController::logCrashEvent(std::shared_ptr<const TLYCrashEvent> event)
{
    // The flag is stored because the entry keeps only a TLYEvent pointer. recordBatch() uses it to
    // choose recordCrashEvent().
    push({std::move(event), true});
}

void TLYTallyController::push(TLYEventInbox::Entry entry)
{
    // What the push needs is made outside the lock, before it; declared
    // first, so that whatever goes unused is freed after the lock too.
    std::unique_ptr<TLYEventInbox::Chunk> chunk;
    std::unique_ptr<TLYActivity> activity;
    std::uint64_t generation = 0;
    // Each pass looks under the lock at what is missing, and makes it after letting go. For the
    // first event on an idle controller with a full inbox, pass one finds both a chunk and an
    // activity missing, and pass two adds the chunk and pushes the entry.
    for (;;) {
        bool needsChunk = false;
        bool needsActivity = false;
        {
            std::lock_guard lock(m_inboxMutex);
            // Room is checked again because another thread may have added a chunk since the last
            // pass. Ours then stays unused and is freed on return.
            if (chunk && !m_inbox.hasRoom())
                m_inbox.addChunk(std::move(chunk));
            needsChunk = !m_inbox.hasRoom();
            // The first event of a busy spell begins its activity.
            needsActivity = !m_drainScheduled && !activity;
            if (!needsChunk && !needsActivity) {
                m_inbox.push(std::move(entry));
                // Another thread scheduled the drain while the lock was free, so its activity
                // covers this event and the one made here, if there is one, is dropped.
                if (m_drainScheduled)
                    return;
                m_drainScheduled = true;
                m_inboxActivity = std::move(activity);
                // Copied under the lock, because a settings call may raise the generation before
                // scheduleDrain() runs. The drain then carries the old number and stops at once.
                generation = m_drainGeneration;
                break;
            }
        }
        if (needsChunk)
            chunk = TLYEventInbox::newChunk();
        // The entry is moved from only in the branch that leaves the loop, so its crash flag can
        // still be read here.
        if (needsActivity)
            activity = TLYActivity::beginActivity(entry.crash ? "io.tally.RecordCrashEvent"
                                                              : "io.tally.RecordEvent",
                                                  TLYActivity::kRecordOptions);
    }
    // Only the thread that changed m_drainScheduled from false to true gets here, so a busy spell
    // has one drain waiting or running and not one per event.
    scheduleDrain(generation);
}

void TLYTallyController::scheduleDrain(std::uint64_t generation)
{
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    m_eventQueue->addOperation([weakSelf, generation] {
        if (const auto self = weakSelf.lock())
            self->drain(generation);
    });
}

bool TLYTallyController::waitUntilIdle(std::chrono::milliseconds timeout)
{
    // The steady clock is used so that a change of the system time neither shortens nor lengthens
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        bool inboxEmpty = false;
        {
            std::lock_guard lock(m_inboxMutex);
            inboxEmpty = m_inbox.empty();
        }
        // An empty inbox is not enough, since a drain may have swapped the events out and still be
        // writing them. The answer holds for that moment only, as other threads can push again
        // right after it. A timeout of 0 still gets this one look.
        if (inboxEmpty && m_eventQueue->operationCount() == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kIdlePollInterval);
    }
}

// ---- the drain ----------------------------------------------------------------

void TLYTallyController::drain(std::uint64_t generation)
{
    // Ended once every line of the busy spell is written, outside the lock.
    std::unique_ptr<TLYActivity> activity;
    bool yield = false;
    for (int round = 0;; ++round) {
        // The running drain counts as one operation, so more than one means that others wait.
        // Round 0 is exempt so that a drain records at least one batch before it gives way;
        // otherwise waiting work could put the events off again and again. If events keep coming
        // and nothing else waits, rounds 0 to 15 record and round 16 yields.
        const bool othersWaiting = round > 0 && m_eventQueue->operationCount() > 1;
        {
            std::lock_guard lock(m_inboxMutex);
            // Queued work took the inbox over, with this drain's events.
            if (generation != m_drainGeneration)
                return;
            if (m_inbox.empty()) {
                // The flag is cleared under the same lock as the test for emptiness. A push
                // therefore either lands before the test and is seen here, or finds the flag false
                // and schedules a new drain.
                m_drainScheduled = false;
                activity = std::move(m_inboxActivity);
                return;
            }
            // Work queued since (settings, compression, uploads) goes
            // first, as it would have with a drain per event: the next
            // drain queues behind it.
            yield = round == kDrainRounds || othersWaiting;
            if (!yield)
                m_drainBatch.swap(m_inbox);
        }
        if (yield) {
            // m_drainScheduled stays true and the activity stays in m_inboxActivity, so pushes
            // made meanwhile add their events without scheduling a second drain.
            scheduleDrain(generation);
            return;
        }
        // Recording runs without the inbox lock, so threads that log events do not wait for the
        // disk.
        recordBatch(m_drainBatch);
        // Emptied so that the next swap gives m_inbox an empty inbox and not the events just
        // recorded.
        m_drainBatch.clear();
    }
}

void TLYTallyController::recordBatch(const TLYEventInbox &batch)
{
    batch.forEach([this](const TLYEventInbox::Entry &entry) {
        if (entry.crash)
            recordCrashEvent(entry.event);
        else
            recordEvent(entry.event);
    });
    // The buffer is flushed at the end of each batch, so lines do not sit in m_pendingLines until
    // more events happen to arrive.
    if (m_metadata)
        flushPendingLines(*m_metadata);
    // Crash lines that an earlier attempt could not write are tried again here; with none waiting
    // the call returns at once.
    if (m_metadata && m_previousExecutionMetadata)
        writeCrashLines();
}

bool TLYTallyController::shouldLogEvent() const
{
    // Events are recorded while the settings are still unknown. If the settings then turn
    // collection off, applySettings() removes the logs made so far.
    return !m_settings.valid() || m_settings.shouldCollectAnalytics();
}

void TLYTallyController::recordEvent(const std::shared_ptr<const TLYEvent> &event)
{
    if (!shouldLogEvent())
        return;
    const TLYMetadata::Fields &fields = m_metadata->fields();
    if (m_eventFilter.shouldDiscardEvent(event.get(), fields.betaToken, fields.installationId,
                                         m_settings.samplingRate())) {
        if (logger().debugMode())
            logger().log("Application is enabled for sampling, skipping %s",
                         event->description().c_str());
        return;
    }
    logEventToHarbor(*event);
    // The size is taken before this event's line is added. With a limit of 8000, a log of 7990
    // bytes takes a line of 300 and grows to 8290; the next event finds it over the limit, is
    // still added, and the log is rotated after it.
    const bool rotate = shouldSubmitLogAtURL(m_currentLogURL) || event->triggersFlush();
    // An event that gives no line is left out, yet a rotation already decided on still takes
    // place.
    if (const auto line = TLYWriteEventOperation::generateFormattedLogLineWithEvent(*event))
        appendLine(*event, *line);
    if (rotate)
        rotateAndSubmitCurrentLog();
}

void TLYTallyController::recordCrashEvent(const std::shared_ptr<const TLYEvent> &event)
{
    logger().log("Attempting to log %s", event->name().c_str());
    if (!shouldLogEvent())
        return;
    const TLYMetadata::Fields &fields = m_metadata->fields();
    if (m_eventFilter.shouldDiscardEvent(event.get(), fields.betaToken, fields.installationId,
                                         m_settings.samplingRate())) {
        logger().log("Application is enabled for sampling, skipping %s", event->name().c_str());
        return;
    }
    if (const auto line = TLYWriteEventOperation::generateFormattedLogLineWithEvent(*event)) {
        // The first waiting line sets the time for the header that writeCrashLines() puts above
        // all of them. The lines have their own buffer because that header describes the previous
        // run, while m_pendingLines belongs to this one.
        if (m_crashLines.empty())
            m_crashLinesTimestamp = event->timestamp();
        m_crashLines.append(*line);
        m_crashLines.push_back('\n');
        writeCrashLines();
        return;
    }
    flushPendingLines(*m_metadata);
    if (!m_pendingLines.empty() || TLYFileUtils::fileSizeAtURL(m_currentLogURL) > 0
        || m_logFile->hasBacklog())
        rotateAndSubmitCurrentLog();
    rotateAndSubmitCurrentLog();
}

void TLYTallyController::writeCrashLines()
{
    if (m_crashLines.empty())
        return;
    // The crash lines make a log of their own, under the crashed run's
    // record; what waits of this run goes first, into a log of this run's.
    flushPendingLines(*m_metadata);
    // Lines of this run are still waiting for the disk, and writing now could put them into the
    // crash log. The crash lines stay in m_crashLines for a later attempt.
    if (m_logFile->hasBacklog())
        return;
    // The crash header has to be the first line of its file, so a log that already has content is
    // submitted and m_currentLogURL then names a new one.
    if (TLYFileUtils::fileSizeAtURL(m_currentLogURL) > 0)
        rotateAndSubmitCurrentLog();
    const auto header = TLYWriteEventOperation::generateFormattedLogLineWithMetdata(
        *m_previousExecutionMetadata, m_crashLinesTimestamp);
    if (!header) {
        // No record to head the log: nothing may be written under it.
        m_crashLines.clear();
        return;
    }
    if (!m_logFile->open(m_currentLogURL))
        return;
    if (!m_logFile->append(*header + "\n", m_crashLines)) {
        // They wait here for the next drain: in the log's backlog they
        // would go into the next log, under this run's record.
        m_logFile->clearBacklog();
        return;
    }
    m_crashLines.clear();
    // Submitted at once, so that the next lines of this run start a new log under their own
    // header.
    rotateAndSubmitCurrentLog();
}

void TLYTallyController::appendLine(const TLYEvent &event, const std::string &line)
{
    if (m_pendingLines.empty()) {
        // The first waiting line supplies the time for the header, and flushPendingLines() uses
        // the same value when it writes that header.
        m_pendingFirstTimestamp = event.timestamp();
        // A log that is still empty gets its metadata line first, which the
        // size limit counts.
        m_pendingHeaderBytes = 0;
        // The header is made here only for its length. One of 300 bytes counts as 301 with its
        // line break; a log that already has content counts 0.
        if (onDiskLogSize() == 0)
            if (const auto header = TLYWriteEventOperation::generateFormattedLogLineWithMetdata(
                    *m_metadata, m_pendingFirstTimestamp))
                m_pendingHeaderBytes = header->size() + 1;
    }
    m_pendingLines.append(line);
    m_pendingLines.push_back('\n');
    // A long batch is written in parts of about 65536 bytes, which bounds the memory the waiting
    // lines take.
    if (m_pendingLines.size() >= kWriteBatchBytes)
        flushPendingLines(*m_metadata);
}

void TLYTallyController::flushPendingLines(const TLYMetadataSerializable &metadata)
{
    // A backlog alone is reason enough to go on: the append below, even without new lines, gives
    // the older ones another chance to reach the disk.
    if (m_pendingLines.empty() && !m_logFile->hasBacklog())
        return;
    if (!m_logFile->open(m_currentLogURL)) {
        // Kept in the backlog for the next log that opens.
        (void)m_logFile->append({}, m_pendingLines);
        m_pendingLines.clear();
        return;
    }
    std::string header;
    if (m_logFile->size() == 0) {
        // Without pending lines only the backlog is left to write, and m_pendingFirstTimestamp may
        // belong to lines flushed long ago, so the present time heads the log.
        const double time = m_pendingLines.empty() ? TLYNow() : m_pendingFirstTimestamp;
        const auto line
            = TLYWriteEventOperation::generateFormattedLogLineWithMetdata(metadata, time);
        if (!line) {
            // No record to head the log: nothing may be written under it.
            m_pendingLines.clear();
            return;
        }
        header = *line + "\n";
    }
    (void)m_logFile->append(header, m_pendingLines);
    m_pendingLines.clear();
}

std::uint64_t TLYTallyController::onDiskLogSize() const
{
    // The log file knows its own size while it is on the current path. After a rotation it is not,
    // until the next flush opens the new log, and the size is then read from the file system.
    return m_logFile->path() == m_currentLogURL ? m_logFile->size()
                                                : TLYFileUtils::fileSizeAtURL(m_currentLogURL);
}

std::uint64_t TLYTallyController::currentLogSize() const
{
    if (m_pendingLines.empty())
        return onDiskLogSize();
    // Waiting lines count as if they were written. With nothing on disk, a header of 301 bytes and
    // 1200 bytes of lines the size is 1501; with 5000 bytes on disk and no header due it is 6200.
    return onDiskLogSize() + m_pendingHeaderBytes + m_pendingLines.size();
}

bool TLYTallyController::shouldSubmitLogAtURL(const std::string &path) const
{
    const std::uint64_t size
        = path == m_currentLogURL ? currentLogSize() : TLYFileUtils::fileSizeAtURL(path);
    const std::int64_t limit = m_settings.maximumPayloadSize();
    // The negative case is tested before the cast, which would turn -1 into the largest 64-bit
    // number, a limit no log could reach. A log of exactly the limit is not over it.
    return limit < 0 || size > static_cast<std::uint64_t>(limit);
}

void TLYTallyController::logEventToHarbor(const TLYEvent &event)
{
    if (!m_settings.shouldForwardToHarborAnalytics() || !m_harborAnalyticsBridge)
        return;
    // The cast gives null for events of other types. These have no purchase kind to check and are
    // forwarded.
    const auto *predefined = dynamic_cast<const TLYPredefinedEvent *>(&event);
    if (predefined && predefined->predefinedEventName() == "purchase"
        && !m_settings.shouldIncludePurchaseEventsInForwardedHarborEvents())
        return;
    m_harborAnalyticsBridge->logEvent(event);
}

// ---- rotation and the pipeline ------------------------------------------------------

std::string TLYTallyController::generateNewLogPath() const
{
    return m_rootEventDirectory + "/" + TLYNewUUID() + ".log";
}

std::string TLYTallyController::multipartMimeURLWithBoundary(const std::string &boundary) const
{
    // The file name carries the boundary, because a package found by a later run has nothing else
    // here to tell it. "AB12" becomes "AB12.multipartmime", and boundaryFromURL() turns that back
    // into "AB12".
    return m_rootEventDirectory + "/" + boundary + ".multipartmime";
}

std::optional<std::string> TLYTallyController::boundaryFromURL(const std::string &path)
{
    if (TLYFileUtils::extension(path) != "multipartmime")
        return std::nullopt;
    return TLYFileUtils::stem(path);
}

void TLYTallyController::rotateAndSubmitCurrentLog()
{
    if (m_metadata)
        flushPendingLines(*m_metadata);
    // Taken after the flush and before the new path is set; the checks and operations below need
    // the old one.
    const std::string previous = m_currentLogURL;
    // Nothing reached the log (a full disk, a directory that cannot be
    // written): its lines wait for it in the backlog, and an empty log is
    // nothing to submit.
    if (m_logFile->hasBacklog() && TLYFileUtils::fileSizeAtURL(previous) == 0)
        return;
    m_currentLogURL = generateNewLogPath();
    // The log stays locked until it is compressed, so that no other
    // instance's start takes it up meanwhile.
    std::shared_ptr<TRLFileLock> lock
        = m_logFile->path() == previous ? m_logFile->closeKeepingLock() : nullptr;
    m_logFile->close();
    addOperations(operationsForUncompressedLog(previous, std::move(lock)),
                  "io.tally.RotateAndSubmit", TLYActivity::kRotateOptions);
}

void TLYTallyController::addOperations(
    const std::vector<std::shared_ptr<pf::Operation>> &operations, const std::string &activityName,
    std::uint64_t options)
{
    const auto activity
        = TLYActivityOperation::operationByStartingActivityName(activityName, options);
    for (const auto &operation : operations) {
        // The activity waits for all the operations of the chain. The dependencies are added
        // before it is queued, as it could otherwise finish while they still run.
        activity->addDependency(operation);
        m_eventQueue->addOperation(operation);
    }
    m_eventQueue->addOperation(activity);
}

std::vector<std::shared_ptr<pf::Operation>>
TLYTallyController::operationsForUncompressedLog(const std::string &log,
                                                 std::shared_ptr<TRLFileLock> lock)
{
    if (TLYFileUtils::extension(log) != "log")
        logger().log("Error: attempted to submit file with invalid extension %s, should be %s",
                     TLYFileUtils::extension(log).c_str(), "log");
    const std::string gz = TLYCompressLogOperation::compressedURLForUncompressedURL(log);
    auto compress = std::make_shared<TLYCompressLogOperation>(log, gz);
    compress->setInputLock(std::move(lock));
    // The operation keeps its locks when it ends, so that the completion block can pass the gzip's
    // lock on and release the log's at the right moment.
    compress->setKeepsLocks(true);
    const PackageChain chain = packageChainForCompressedLog(gz);
    const std::vector<std::shared_ptr<pf::Operation>> rest {chain.packaging, chain.upload};
    for (const auto &operation : rest)
        operation->addDependency(compress);
    // The completion block is stored in the compress operation itself, so a strong pointer to that
    // operation would keep it alive for good.
    std::weak_ptr<TLYCompressLogOperation> weakCompress = compress;
    std::weak_ptr<TLYPackageLogOperation> weakPackaging = chain.packaging;
    compress->setCompletionBlock([weakCompress, weakPackaging, log, rest] {
        const auto operation = weakCompress.lock();
        if (operation && operation->succeeded()) {
            // The gzip goes on locked; the log's lock goes only with it.
            if (const auto packaging = weakPackaging.lock())
                packaging->setInputLock(operation->takeOutputLock());
            (void)pf::files::removeItem(log);
            // Released after the log is removed. The other way round, another instance could take
            // up the log in between and send the same events a second time.
            operation->releaseInputLock();
            return;
        }
        if (operation)
            operation->releaseInputLock();
        // The log stays for the next start; nothing is packaged from it.
        for (const auto &dependent : rest)
            dependent->cancel();
    });
    return {compress, chain.packaging, chain.upload};
}

std::vector<std::shared_ptr<pf::Operation>>
TLYTallyController::operationsForCompressedLog(const std::string &gz)
{
    const PackageChain chain = packageChainForCompressedLog(gz);
    // The log is already compressed, so only the last two stages are needed and no lock is passed
    // in.
    return {chain.packaging, chain.upload};
}

TLYTallyController::PackageChain
TLYTallyController::packageChainForCompressedLog(const std::string &gz)
{
    if (TLYFileUtils::extension(gz) != "gz")
        logger().log("Error: attempted to submit file with invalid extension %s, should be %s",
                     TLYFileUtils::extension(gz).c_str(), "gz");
    // One boundary serves three purposes: it names the package file, goes to the packaging
    // operation and goes to the upload. All three must agree.
    const std::string boundary = TRLMultipartMimeStreamEncoder::generateBoundary();
    const std::string package = multipartMimeURLWithBoundary(boundary);
    auto packaging = std::make_shared<TLYPackageLogOperation>(gz, package, boundary);
    packaging->setKeepsLocks(true);
    // The upload takes its address and key from the settings and metadata as they are now, before
    // the package exists. Settings applied later do not change an operation already made.
    std::shared_ptr<TLYUploadOperation> upload = uploadOperationForFileAtURL(package, boundary);
    upload->addDependency(packaging);
    std::weak_ptr<TLYPackageLogOperation> weakPackaging = packaging;
    packaging->setCompletionBlock([weakPackaging, gz, upload] {
        const auto operation = weakPackaging.lock();
        if (operation && operation->succeeded()) {
            // The package goes to the uploader locked, unless it waits
            // unsent for settings; the gzip's lock goes only with the gzip.
            std::shared_ptr<TRLFileLock> packageLock = operation->takeOutputLock();
            if (!upload->isCancelled())
                upload->setPackageLock(std::move(packageLock));
            (void)pf::files::removeItem(gz);
            operation->releaseInputLock();
            return;
        }
        if (operation)
            operation->releaseInputLock();
        // No package was made, so there is nothing to upload. The gzip is not removed and can be
        // taken up by a later start.
        upload->cancel();
    });
    return {packaging, upload};
}

std::shared_ptr<TLYUploadOperation>
TLYTallyController::uploadOperationForFileAtURL(const std::string &path,
                                                const std::string &boundary)
{
    auto operation = std::make_shared<TLYUploadOperation>(
        m_uploader, m_settings.tallyURL(), m_metadata ? m_metadata->fields().APIKey : std::nullopt,
        path, boundary);
    // Without valid settings the operation is returned cancelled and not left out, so the chain
    // keeps its shape: compression and packaging still run and leave a package on disk.
    // uploadAllMultipartFiles() finds it once settings are applied.
    if (!m_settings.valid())
        operation->cancel();
    return operation;
}

void TLYTallyController::cleanupAndProcessExistingFiles()
{
    // The limit of a start: the default, whatever settings came since.
    auto cleanup = std::make_shared<TLYCleanupFilesOperation>(
        m_rootEventDirectory,
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, TLYSettings().maxPendingSendFiles())));
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    cleanup->setSuccessBlock(
        [weakSelf](const auto &logs, const auto &compressed, const auto &packages) {
            const auto self = weakSelf.lock();
            if (!self)
                return;
            // Files of earlier runs join the pipeline where they left it: logs go through all
            // three stages, gzips through packaging and upload, and packages through the upload
            // alone.
            for (const std::string &log : logs)
                self->addOperations(self->operationsForUncompressedLog(log),
                                    "io.tally.RotateAndSubmit", TLYActivity::kRotateOptions);
            for (const std::string &gz : compressed)
                self->addOperations(self->operationsForCompressedLog(gz),
                                    "io.tally.RotateAndSubmit", TLYActivity::kRotateOptions);
            // Packages are uploaded only after the uploader reports back. The set is copied into
            // the block, because the reference passed to this callback may no longer be valid by
            // then.
            self->m_uploader->attemptToReconnectBackgroundSessionWithCompletionBlock(
                [weakSelf, packages] {
                    if (const auto strong = weakSelf.lock())
                        strong->uploadMultipartFiles(packages);
                });
        });
    m_eventQueue->addOperation(cleanup);
}

void TLYTallyController::uploadAllMultipartFiles()
{
    // The directory is read at the time of the call, so packages finished since the start are
    // included.
    uploadMultipartFiles(TLYFileUtils::filesWithExtension("multipartmime", m_rootEventDirectory));
}

void TLYTallyController::uploadMultipartFiles(const std::set<std::string> &packages)
{
    // A path without the package extension yields no boundary and is skipped.
    for (const std::string &package : packages)
        if (const auto boundary = boundaryFromURL(package))
            m_eventQueue->addOperation(uploadOperationForFileAtURL(package, *boundary));
}

void TLYTallyController::removeAllLogs()
{
    // The log is closed before its file is removed with the others, so that no removed file is
    // held open.
    m_logFile->close();
    for (const std::string &path : TLYFileUtils::allFilesInDirectory(m_rootEventDirectory))
        (void)pf::files::removeItem(path);
}

// ---- settings and the timer -------------------------------------------------------------

void TLYTallyController::initializeSettingsIfNeededWithTrellisSettings(
    std::shared_ptr<const pf::Dictionary> settingsDictionary)
{
    // Events logged before this call are recorded before the settings
    // apply, later ones after, as if each had been queued on its own: the
    // waiting events go with the settings, and the drain queued for them
    // finds them gone.
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    // The waiting events move to an inbox that the queued block holds. A push made after this call
    // finds m_inbox without them and counts as later.
    auto earlier = std::make_shared<TLYEventInbox>();
    std::lock_guard lock(m_inboxMutex);
    earlier->swap(m_inbox);
    std::shared_ptr<TLYActivity> activity;
    if (m_drainScheduled) {
        // If the waiting drain was scheduled with generation 4, this makes it 5 and that drain
        // returns without touching the inbox. The next push finds no drain scheduled and queues
        // one with 5, behind the settings. Without the step, the old drain could record later
        // events before the settings apply.
        ++m_drainGeneration;
        m_drainScheduled = false;
        // The activity goes with the events it was begun for, and the block holds it until they
        // are recorded.
        activity = std::move(m_inboxActivity);
    }
    // Queued under the lock: a drain for later events queues behind it.
    m_eventQueue->addOperation([weakSelf, settingsDictionary, earlier, activity] {
        if (const auto self = weakSelf.lock()) {
            self->recordBatch(*earlier);
            self->applySettings(settingsDictionary);
        }
    });
}

void TLYTallyController::applySettings(std::shared_ptr<const pf::Dictionary> settingsDictionary)
{
    // The first usable settings stay in force for the life of the controller; null ones and later
    // ones are ignored.
    if (!settingsDictionary || m_settings.valid())
        return;
    m_settings = TLYSettings(settingsDictionary);
    if (!m_settings.shouldCollectAnalytics()) {
        logger().log("Tally is disabled. Cleaning up.");
        removeAllLogs();
        // No timer is set up and nothing is uploaded. The settings are valid from now on, so
        // shouldLogEvent() also turns later events away.
        return;
    }
    if (logger().debugMode()) {
        const auto section = pf::json::serialize(settingsDictionary->get("analytics"),
                                                 pf::json::WriteFragmentsAllowed);
        logger().log("Tally enabled with settings: %s", section.value_or("(null)").c_str());
        logger().log("Logging events to %s", m_rootEventDirectory.c_str());
    }
    setupFlushTimer();
    m_uploader->setDefaultUploadTimeout(m_settings.defaultUploadTimeout());
    m_uploader->setLowPowerUploadTimeout(m_settings.lowPowerUploadTimeout());
    // Packages made before the settings were known had their uploads cancelled, so they are picked
    // up here. This comes after the timeouts are set, so that these uploads can use them.
    uploadAllMultipartFiles();
}

namespace {

// The flush timer's interval from the settings, or 0 for none. A server's
// settings decide it: NaN (which no test of "0 or less" catches) is none,
// and a positive interval is at least kShortestFlushInterval, so that a
// tiny one cannot keep the timer firing back to back.
constexpr double kShortestFlushInterval = 1.0;

double usableFlushInterval(double interval)
{
    if (!(interval > 0))
        return 0;
    // An interval of 0.2 becomes 1 and 30 stays 30, while infinity gives 0 and so no timer.
    return std::isfinite(interval) ? std::max(interval, kShortestFlushInterval) : 0;
}

} // namespace

void TLYTallyController::setupFlushTimer()
{
    const double interval = usableFlushInterval(m_settings.flushInterval());
    if (interval <= 0) {
        m_flushTimer = nullptr;
        return;
    }
    std::weak_ptr<TLYTallyController> weakSelf = weak_from_this();
    // The timer is given the event queue because its block reads the log's size and may rotate it,
    // which is work for that queue. It holds the controller weakly, as the controller owns the
    // timer.
    m_flushTimer = TLYTimer::create(
        interval, m_eventQueue, "io.tally.TimedEventsFlush",
        [weakSelf] {
            if (const auto self = weakSelf.lock())
                self->flushTimerFired();
        },
        m_options.scheduler);
}

void TLYTallyController::flushTimerFired()
{
    if (usableFlushInterval(m_settings.flushInterval()) <= 0) {
        m_flushTimer = nullptr;
        return;
    }
    // A firing does not submit a log by itself: one that is still within the size limit stays the
    // current log.
    if (shouldSubmitLogAtURL(m_currentLogURL))
        rotateAndSubmitCurrentLog();
}

// ---- the uploader's delegate ----------------------------------------------------------------

std::string TLYTallyController::uploaderFilePathForUniqueName(TLYUploader &,
                                                              const std::string &uniqueName)
{
    // The unique name is used as the boundary, so the path can be rebuilt from it without a table
    // of running uploads.
    return multipartMimeURLWithBoundary(uniqueName);
}

void TLYTallyController::uploaderDidFinishUpload(TLYUploader &uploader,
                                                 const std::string &uniqueName,
                                                 const pf::OptError &error)
{
    if (error)
        logger().log("Failed to upload '%s': %s", uniqueName.c_str(),
                     error->localizedDescription().c_str());
    // The package goes once it is delivered or refused for good. After another error it stays on
    // disk for a later attempt.
    if (!error || isFinalRefusal(error))
        (void)pf::files::removeItem(uploaderFilePathForUniqueName(uploader, uniqueName));
    logger().log("Finished transmission of '%s'.", uniqueName.c_str());
}

void TLYTallyController::uploaderCompletedRequest(
    TLYUploader &, const pf::URLRequest &request,
    const std::shared_ptr<const pf::URLResponse> &response, const std::string &uniqueName,
    const pf::OptError &error, RetryCompletion completion)
{
    // The retry handler decides and may answer after this function has returned, so the block
    // copies the name, the error and the completion. The request's own error is only logged; the
    // uploader gets the handler's.
    m_networkRetryHandler->handleCompletedRequest(
        request, response, uniqueName, error,
        [uniqueName, error, completion](bool retry, const pf::OptError &handlerError) {
            if (error)
                logger().log("Error transmitting '%s': %s", uniqueName.c_str(),
                             error->localizedDescription().c_str());
            if (retry)
                logger().log("Scheduling retry for '%s'.", uniqueName.c_str());
            completion(retry, handlerError);
        });
}

void TLYTallyController::uploaderDidReceiveChallenge(
    TLYUploader &, FLTURLSession &session,
    const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
    const FLTURLSessionDelegate::ChallengeCompletion &completion)
{
    m_networkRetryHandler->handleChallenge(challenge, session, completion);
}
