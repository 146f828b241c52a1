/*
 * Wraps one URL session so that tasks made here finish in a single completion handler holding the
 * response, the decoded object and an error. A factory registers a per-task delegate in a table
 * keyed by task identifier, and the session's callbacks reach that delegate again through the task
 * they are given. Blocks set on the manager can step into those callbacks, and the response
 * serializer and security policy are replaceable settings. Two mutexes divide the shared state:
 * one for the settings and one for the delegate table. A task has to be resumed by the caller,
 * which leaves time to finish setting it up before callbacks arrive.
 */
#pragma once

#include "Kestrane/KestraneExport.h"
#include "Kestrane/NLURLResponseSerialization.h"
#include "Kestrane/NLURLSessionManagerTaskDelegate.h"

#include <pf/Data.h>
#include <pf/DispatchGroup.h>
#include <pf/DispatchQueue.h>
#include <pf/SecureCoding.h>
#include <pf/URLRequest.h>
#include <pf/URLSessionDelegate.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pf {
// Forward declarations are enough here because these types appear just as references or inside
// std::shared_ptr, which can hold an incomplete type. Code that calls into one of them must
// include that type's own header.
class Coder;
class Notification;
class OperationQueue;
class Progress;
class URLSession;
class URLSessionConfiguration;
class URLSessionDataTask;
class URLSessionDownloadTask;
class URLSessionTask;
class URLSessionUploadTask;
} // namespace pf

class NLNetworkReachabilityManager;
class NLSecurityPolicy;
class NLURLSessionManagerSessionDelegate;

// The Resume and Start names hold the same string, so an observer registered under both is
// registered twice for one announcement. Compare such names by content: equal string literals are
// not guaranteed to share an address.
inline constexpr const char *NLNetworkingTaskDidResumeNotification
    = "org.netloom.networking.task.resume";
inline constexpr const char *NLNetworkingTaskDidStartNotification
    = "org.netloom.networking.task.resume";
inline constexpr const char *NLNetworkingTaskDidSuspendNotification
    = "org.netloom.networking.task.suspend";
// Complete and Finish are again two names for one string, and the same holds for each pair of
// user-info keys below. Changing one string of a pair without the other would cut off the code
// that uses the second name.
inline constexpr const char *NLNetworkingTaskDidCompleteNotification
    = "org.netloom.networking.task.complete";
inline constexpr const char *NLNetworkingTaskDidFinishNotification
    = "org.netloom.networking.task.complete";
inline constexpr const char *NLNetworkingTaskDidCompleteSerializedResponseKey
    = "org.netloom.networking.task.complete.serializedresponse";
inline constexpr const char *NLNetworkingTaskDidFinishSerializedResponseKey
    = "org.netloom.networking.task.complete.serializedresponse";
inline constexpr const char *NLNetworkingTaskDidCompleteResponseSerializerKey
    = "org.netloom.networking.task.complete.responseserializer";
inline constexpr const char *NLNetworkingTaskDidFinishResponseSerializerKey
    = "org.netloom.networking.task.complete.responseserializer";
// The prefix of this key differs from that of its neighbours: it reads
// "networking.complete.finish" where they read "networking.task.complete". Look it up through the
// constant instead of assembling the string from a common prefix.
inline constexpr const char *NLNetworkingTaskDidCompleteResponseDataKey
    = "org.netloom.networking.complete.finish.responsedata";
inline constexpr const char *NLNetworkingTaskDidFinishResponseDataKey
    = "org.netloom.networking.complete.finish.responsedata";
inline constexpr const char *NLNetworkingTaskDidCompleteErrorKey
    = "org.netloom.networking.task.complete.error";
inline constexpr const char *NLNetworkingTaskDidFinishErrorKey
    = "org.netloom.networking.task.complete.error";
inline constexpr const char *NLNetworkingTaskDidCompleteAssetPathKey
    = "org.netloom.networking.task.complete.assetpath";
inline constexpr const char *NLNetworkingTaskDidFinishAssetPathKey
    = "org.netloom.networking.task.complete.assetpath";
inline constexpr const char *NLURLSessionDidInvalidateNotification
    = "org.netloom.networking.session.invalidate";
// Concerns a download whose file could not be moved into place, which is a separate matter from
// the transfer itself failing.
inline constexpr const char *NLURLSessionDownloadTaskDidFailToMoveFileNotification
    = "org.netloom.networking.session.download.file-manager-error";
// Notifications carry their task (or session) as object; the object itself,
// as a std::shared_ptr, is also under this user-info object key. In the
// completion notification the response data is a value; the serializer
// (std::shared_ptr<NLURLResponseSerialization>), the serialized response
// (std::shared_ptr<const NLResponseObject>) and the error (pf::Error) are
// user-info objects.
inline constexpr const char *NLNetworkingNotificationObjectKey = "object";

// Owns one URL session, is its delegate, and ends every task it makes with
// one completion handler (response, decoded object, error). Task factories
// return the task suspended; the caller resumes it. Each delegate callback
// can be taken over by a block. Make managers with std::make_shared: tasks
// keep their manager alive until they completed.
class KESTRANE_EXPORT NLURLSessionManager : public pf::URLSessionDelegate,
                                            public pf::SecureCoding,
                                            public std::enable_shared_from_this<NLURLSessionManager>
{
public:
    using CompletionHandler = NLURLSessionManagerTaskDelegate::CompletionHandler;
    using DestinationBlock = std::function<std::optional<pf::URL>(
        const pf::URL &targetPath, const std::shared_ptr<const pf::URLResponse> &response)>;
    using Task = pf::URLSessionTask;

    using SessionDidBecomeInvalidBlock
        = std::function<void(pf::URLSession &, const pf::OptError &)>;
    using SessionDidReceiveAuthenticationChallengeBlock
        = std::function<pf::URLSessionAuthChallengeDisposition(
            pf::URLSession &, const std::shared_ptr<pf::URLAuthenticationChallenge> &,
            std::shared_ptr<pf::URLCredential> *credential)>;
    using DidFinishEventsForBackgroundURLSessionBlock = std::function<void(pf::URLSession &)>;
    using TaskWillPerformHTTPRedirectionBlock = std::function<std::optional<pf::URLRequest>(
        pf::URLSession &, Task &, const std::shared_ptr<const pf::URLResponse> &,
        const pf::URLRequest &)>;
    using TaskDidReceiveAuthenticationChallengeBlock
        = std::function<pf::URLSessionAuthChallengeDisposition(
            pf::URLSession &, Task &, const std::shared_ptr<pf::URLAuthenticationChallenge> &,
            std::shared_ptr<pf::URLCredential> *credential)>;
    using TaskNeedNewBodyStreamBlock
        = std::function<std::shared_ptr<pf::InputStream>(pf::URLSession &, Task &)>;
    using TaskDidSendBodyDataBlock
        = std::function<void(pf::URLSession &, Task &, std::int64_t, std::int64_t, std::int64_t)>;
    using TaskDidCompleteBlock
        = std::function<void(pf::URLSession &, Task &, const pf::OptError &)>;
    using DataTaskDidReceiveResponseBlock = std::function<pf::URLSessionResponseDisposition(
        pf::URLSession &, pf::URLSessionDataTask &,
        const std::shared_ptr<const pf::URLResponse> &)>;
    using DataTaskDidBecomeDownloadTaskBlock = std::function<void(
        pf::URLSession &, pf::URLSessionDataTask &, pf::URLSessionDownloadTask &)>;
    using DataTaskDidReceiveDataBlock
        = std::function<void(pf::URLSession &, pf::URLSessionDataTask &, const pf::Data &)>;
    using DataTaskWillCacheResponseBlock
        = std::function<std::shared_ptr<const pf::CachedURLResponse>(
            pf::URLSession &, pf::URLSessionDataTask &,
            const std::shared_ptr<const pf::CachedURLResponse> &)>;
    using DownloadTaskDidFinishDownloadingBlock = std::function<std::optional<pf::URL>(
        pf::URLSession &, pf::URLSessionDownloadTask &, const pf::URL &location)>;
    using DownloadTaskDidWriteDataBlock = std::function<void(
        pf::URLSession &, pf::URLSessionDownloadTask &, std::int64_t, std::int64_t, std::int64_t)>;
    using DownloadTaskDidResumeBlock = std::function<void(
        pf::URLSession &, pf::URLSessionDownloadTask &, std::int64_t, std::int64_t)>;

    // With no configuration, the platform's default one.
    explicit NLURLSessionManager(const std::shared_ptr<pf::URLSessionConfiguration> &configuration
                                 = nullptr);
    // Declared here and defined where Blocks is a complete type: m_blocks is a std::unique_ptr to
    // a nested struct that is incomplete in this header, and destroying it inline would not
    // compile.
    ~NLURLSessionManager() override;
    // A copy would share the session while having a delegate table of its own, so the two could
    // not agree on which tasks exist. Use copy() to get an independent manager.
    NLURLSessionManager(const NLURLSessionManager &) = delete;
    NLURLSessionManager &operator=(const NLURLSessionManager &) = delete;

    std::shared_ptr<pf::URLSessionConfiguration> sessionConfiguration() const;
    // The queue and the session have no setter, and both getters return a reference to the member
    // without locking. Copy the pointer if it must outlive the manager.
    const std::shared_ptr<pf::OperationQueue> &operationQueue() const { return m_operationQueue; }
    const std::shared_ptr<pf::URLSession> &session() const { return m_session; }

    // Returned by value, so a caller keeps its serializer alive even when another thread replaces
    // the setting in the meantime. The same holds for the other shared settings below.
    std::shared_ptr<NLURLResponseSerialization> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<NLURLResponseSerialization> serializer);
    std::shared_ptr<NLSecurityPolicy> securityPolicy() const;
    // The policy also supplies the key from connectionReuseKey(), so replacing it can change which
    // connections count as reusable, not just how later challenges are judged.
    void setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy);
    std::shared_ptr<NLNetworkReachabilityManager> reachabilityManager() const;
    void setReachabilityManager(std::shared_ptr<NLNetworkReachabilityManager> manager);
    // Null: the main queue, the library's completion group.
    std::shared_ptr<pf::DispatchQueue> completionQueue() const;
    void setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue);
    std::shared_ptr<pf::DispatchGroup> completionGroup() const;
    void setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group);
    bool attemptsToRecreateUploadTasksForBackgroundSessions() const;
    void setAttemptsToRecreateUploadTasksForBackgroundSessions(bool attempts);

    // "%p" of the manager, stamped on every task it makes.
    std::string taskDescriptionForSessionTasks() const;

    // The session's current tasks. These wait for the session's answer on
    // the delegate queue: never call them from a session callback.
    std::vector<std::shared_ptr<Task>> tasks() const;
    std::vector<std::shared_ptr<Task>> dataTasks() const;
    std::vector<std::shared_ptr<Task>> uploadTasks() const;
    std::vector<std::shared_ptr<Task>> downloadTasks() const;

    void invalidateSessionCancelingTasks(bool cancelPendingTasks);

    // There is no progress slot here, unlike in the upload and download factories; use
    // uploadProgressForTask() or downloadProgressForTask() with the returned task.
    std::shared_ptr<pf::URLSessionDataTask> dataTask(const pf::URLRequest &request,
                                                     CompletionHandler completionHandler);
    // The two overloads differ in the body's type alone: a pf::URL names a file to send, while
    // pf::Data is the body itself.
    std::shared_ptr<pf::URLSessionUploadTask> uploadTask(const pf::URLRequest &request,
                                                         const pf::URL &fromFile,
                                                         std::shared_ptr<pf::Progress> *progress,
                                                         CompletionHandler completionHandler);
    std::shared_ptr<pf::URLSessionUploadTask> uploadTask(const pf::URLRequest &request,
                                                         const pf::Data &fromData,
                                                         std::shared_ptr<pf::Progress> *progress,
                                                         CompletionHandler completionHandler);
    // Takes no body argument, so the body has to come from the request's own stream. If it must be
    // sent again, the session asks for a new stream through taskNeedNewBodyStream().
    std::shared_ptr<pf::URLSessionUploadTask>
    uploadTaskWithStreamedRequest(const pf::URLRequest &request,
                                  std::shared_ptr<pf::Progress> *progress,
                                  CompletionHandler completionHandler);
    std::shared_ptr<pf::URLSessionDownloadTask>
    downloadTask(const pf::URLRequest &request, std::shared_ptr<pf::Progress> *progress,
                 DestinationBlock destination, CompletionHandler completionHandler);
    // The resume data takes the place of a request, so nothing about the original request can be
    // changed here. The point from which the transfer continues is reported through
    // downloadTaskDidResume().
    std::shared_ptr<pf::URLSessionDownloadTask>
    downloadTaskWithResumeData(const pf::Data &resumeData, std::shared_ptr<pf::Progress> *progress,
                               DestinationBlock destination, CompletionHandler completionHandler);

    std::shared_ptr<pf::Progress> uploadProgressForTask(const Task &task) const;
    std::shared_ptr<pf::Progress> downloadProgressForTask(const Task &task) const;

    void setSessionDidBecomeInvalidBlock(SessionDidBecomeInvalidBlock block);
    // While this block is set, the connection reuse key is one of the manager's own. Two managers
    // with the same security policy but different blocks therefore do not end up with the same
    // key.
    void setSessionDidReceiveAuthenticationChallengeBlock(
        SessionDidReceiveAuthenticationChallengeBlock block);
    void setDidFinishEventsForBackgroundURLSessionBlock(
        DidFinishEventsForBackgroundURLSessionBlock block);
    // The block returns the request to go on with, which may differ from the proposed one, or
    // nullopt for none.
    void setTaskWillPerformHTTPRedirectionBlock(TaskWillPerformHTTPRedirectionBlock block);
    void
    setTaskDidReceiveAuthenticationChallengeBlock(TaskDidReceiveAuthenticationChallengeBlock block);
    void setTaskNeedNewBodyStreamBlock(TaskNeedNewBodyStreamBlock block);
    void setTaskDidSendBodyDataBlock(TaskDidSendBodyDataBlock block);
    void setTaskDidCompleteBlock(TaskDidCompleteBlock block);
    void setDataTaskDidReceiveResponseBlock(DataTaskDidReceiveResponseBlock block);
    void setDataTaskDidBecomeDownloadTaskBlock(DataTaskDidBecomeDownloadTaskBlock block);
    void setDataTaskDidReceiveDataBlock(DataTaskDidReceiveDataBlock block);
    void setDataTaskWillCacheResponseBlock(DataTaskWillCacheResponseBlock block);
    void setDownloadTaskDidFinishDownloadingBlock(DownloadTaskDidFinishDownloadingBlock block);
    void setDownloadTaskDidWriteDataBlock(DownloadTaskDidWriteDataBlock block);
    void setDownloadTaskDidResumeBlock(DownloadTaskDidResumeBlock block);

    // The session's callbacks (on the delegate queue).
    bool implements(pf::URLSessionDelegateCallback callback) const override;
    void didBecomeInvalid(pf::URLSession &session, const pf::OptError &error) override;
    // The security policy's reuse key, or one of this manager's own while
    // a challenge block decides.
    std::string connectionReuseKey(pf::URLSession &session) override;
    // A block answers with a disposition and writes its credential through a pointer, whereas this
    // callback returns both as one answer. Challenges for a single task arrive at
    // taskDidReceiveChallenge() instead.
    pf::URLSessionChallengeAnswer
    didReceiveChallenge(pf::URLSession &session,
                        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    void didFinishEventsForBackgroundSession(pf::URLSession &session) override;
    std::optional<pf::URLRequest>
    taskWillPerformHTTPRedirection(pf::URLSession &session, Task &task,
                                   const std::shared_ptr<const pf::URLResponse> &response,
                                   const pf::URLRequest &newRequest) override;
    pf::URLSessionChallengeAnswer taskDidReceiveChallenge(
        pf::URLSession &session, Task &task,
        const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge) override;
    // A stream that has been read cannot simply be read again, so repeating a body takes a fresh
    // stream.
    std::shared_ptr<pf::InputStream> taskNeedNewBodyStream(pf::URLSession &session,
                                                           Task &task) override;
    // The first count covers the latest write and the second the whole transfer so far. A 300-byte
    // body sent as 200 and then 100 bytes is reported as (200, 200, 300) and then (100, 300, 300).
    void taskDidSendBodyData(pf::URLSession &session, Task &task, std::int64_t bytesSent,
                             std::int64_t totalBytesSent,
                             std::int64_t totalBytesExpectedToSend) override;
    // An empty error means that the load itself succeeded. The completion handler may still
    // receive an error, because the response serializer has an error slot of its own.
    void taskDidComplete(pf::URLSession &session, Task &task, const pf::OptError &error) override;
    pf::URLSessionResponseDisposition
    dataTaskDidReceiveResponse(pf::URLSession &session, pf::URLSessionDataTask &task,
                               const std::shared_ptr<const pf::URLResponse> &response) override;
    // The delegate table is keyed by task identifier. If the download task's identifier differs
    // from the data task's, the delegate is found for later callbacks only once it is registered
    // under the new one.
    void dataTaskDidBecomeDownloadTask(pf::URLSession &session, pf::URLSessionDataTask &dataTask,
                                       pf::URLSessionDownloadTask &downloadTask) override;
    // Carries one piece of the body, so a task can get several of these calls before it completes.
    void dataTaskDidReceiveData(pf::URLSession &session, pf::URLSessionDataTask &task,
                                const pf::Data &data) override;
    std::shared_ptr<const pf::CachedURLResponse> dataTaskWillCacheResponse(
        pf::URLSession &session, pf::URLSessionDataTask &task,
        const std::shared_ptr<const pf::CachedURLResponse> &proposed) override;
    // The block for this callback receives the file's present location and returns where it should
    // go, or nullopt when it names no place.
    void downloadTaskDidFinishDownloading(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                                          const pf::URL &location) override;
    void downloadTaskDidWriteData(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                                  std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                                  std::int64_t totalBytesExpectedToWrite) override;
    void downloadTaskDidResume(pf::URLSession &session, pf::URLSessionDownloadTask &task,
                               std::int64_t fileOffset, std::int64_t expectedTotalBytes) override;

    virtual std::string description() const;

    // A subclass that does not override this is archived under the base class's name.
    std::string archiveClassName() const override { return "NLURLSessionManager"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    // A factory rather than a constructor, since the manager has to be owned by a std::shared_ptr
    // before shared_from_this() can work.
    static std::shared_ptr<NLURLSessionManager> initWithCoder(const pf::Coder &coder);
    static bool supportsSecureCoding() { return true; }
    // A new manager with the session's configuration; blocks, serializers
    // and policy are not copied.
    std::shared_ptr<NLURLSessionManager> copy() const;

protected:
    // Returns its own shared reference, so the delegate stays usable after another thread removes
    // it from the table.
    std::shared_ptr<NLURLSessionManagerTaskDelegate> delegateForTask(const Task &task) const;
    // Register before the task is resumed; otherwise an early callback could look for the delegate
    // and find none.
    void setDelegate(std::shared_ptr<NLURLSessionManagerTaskDelegate> delegate, const Task &task);
    // Drops the table's reference. The delegate, and whatever its completion handler captured,
    // lives on just as long as someone else holds it.
    void removeDelegateForTask(const Task &task);
    void removeAllDelegates();

private:
    // Defined out of sight of this header, so adding or changing a callback block leaves the
    // manager's size and layout as they are.
    struct Blocks;
    std::shared_ptr<NLURLSessionManagerTaskDelegate>
    makeTaskDelegate(Task &task, CompletionHandler completionHandler);
    void addDelegateForDataTask(pf::URLSessionDataTask &task, CompletionHandler completionHandler);
    void addDelegateForUploadTask(pf::URLSessionUploadTask &task,
                                  std::shared_ptr<pf::Progress> *progress,
                                  CompletionHandler completionHandler);
    void addDelegateForDownloadTask(pf::URLSessionDownloadTask &task,
                                    std::shared_ptr<pf::Progress> *progress,
                                    DestinationBlock destination,
                                    CompletionHandler completionHandler);
    std::vector<std::shared_ptr<Task>> tasksForKeyPath(const std::string &keyPath) const;
    // The name to announce is passed in, so one handler can serve several kinds of state change.
    void taskDidChangeState(const pf::Notification &notification, const char *announcement);
    // Shared by the two challenge callbacks; sessionLevel tells which of them is asking.
    pf::URLSessionChallengeAnswer
    answerServerTrust(const std::shared_ptr<pf::URLAuthenticationChallenge> &challenge,
                      bool sessionLevel);
    // Picks a block by pointer to member, with T deduced from it: a member of type
    // TaskDidCompleteBlock yields a TaskDidCompleteBlock. The result is a copy, so the block can
    // run without a lock held and survives being replaced by a setter while it runs.
    template<typename T>
    T block(T Blocks::*which) const;

    // Members are destroyed in reverse order of declaration, so the manager lets go of the session
    // first, then its delegate, and of this queue last. Keep the three in this order.
    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    // Inside the constructor shared_from_this() throws std::bad_weak_ptr, so the manager cannot
    // hand out a shared pointer to itself while the session is being made.
    std::shared_ptr<NLURLSessionManagerSessionDelegate> m_sessionDelegate;
    std::shared_ptr<pf::URLSession> m_session;

    // Mutable so that const getters can lock it. It is not recursive: code holding it must not
    // call back into a method that takes it again.
    mutable std::mutex m_settingsMutex;
    std::shared_ptr<NLURLResponseSerialization> m_responseSerializer;
    std::shared_ptr<NLSecurityPolicy> m_securityPolicy;
    std::shared_ptr<NLNetworkReachabilityManager> m_reachabilityManager;
    std::shared_ptr<pf::DispatchQueue> m_completionQueue;
    std::shared_ptr<pf::DispatchGroup> m_completionGroup;
    // Off by default, so recreating such uploads is something the caller has to ask for.
    bool m_attemptsToRecreateUploadTasksForBackgroundSessions = false;
    std::unique_ptr<Blocks> m_blocks;

    // Guards only the task delegate table.
    mutable std::mutex m_lock;
    // An identifier is unique within one session, which is enough as a key because a manager has a
    // single session. Entries from two sessions could collide in one table.
    std::map<std::uint64_t, std::shared_ptr<NLURLSessionManagerTaskDelegate>>
        m_mutableTaskDelegatesKeyedByTaskIdentifier;
};
