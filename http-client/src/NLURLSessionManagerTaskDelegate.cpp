#include "Kestrane/NLURLSessionManagerTaskDelegate.h"

#include "Kestrane/NLURLSessionManager.h"
#include "NLKeptBuffers.h"
#include "NLURLSessionManagerQueues.h"

#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/MemoryAdvice.h>
#include <pf/NotificationCenter.h>
#include <pf/URLError.h>
#include <pf/URLResponse.h>
#include <pf/URLSessionDownloadTask.h>
#include <pf/URLSessionTask.h>

#include <algorithm>

namespace {

// Bodies announced larger than this grow as they come.
constexpr std::int64_t kLargestReservation = 64 * 1024 * 1024;
// Of a reservation, at most this much is faulted in ahead: the announced
// length is the server's word, and a body that stops short (or a hostile
// length) must not make the whole reservation real memory.
constexpr std::size_t kLargestPrefault = 4 * 1024 * 1024;

struct CompletionTarget
{
    std::shared_ptr<NLURLResponseSerialization> serializer;
    std::shared_ptr<pf::DispatchQueue> queue;
    std::shared_ptr<pf::DispatchGroup> group;
};

CompletionTarget completionTarget(const std::shared_ptr<NLURLSessionManager> &manager)
{
    CompletionTarget target;
    if (manager) {
        target.serializer = manager->responseSerializer();
        target.queue = manager->completionQueue();
        target.group = manager->completionGroup();
    }
    if (!target.queue)
        target.queue = pf::DispatchQueue::main();
    if (!target.group)
        target.group = nl::session::completionGroup();
    return target;
}

// What a finished task hands to its completion handler and announces;
// shared, so that a large body or object is never copied on the way.
struct Completion
{
    NLURLSessionManagerTaskDelegate::CompletionHandler handler;
    std::shared_ptr<const pf::URLResponse> response;
    std::shared_ptr<const NLResponseObject> object = std::make_shared<NLResponseObject>();
    pf::OptError error;
    // None when nobody observes the completion.
    std::shared_ptr<pf::Notification> notification;
};

bool completionIsObserved(const pf::URLSessionTask &task)
{
    return pf::NotificationCenter::defaultCenter().hasObservers(
        NLNetworkingTaskDidCompleteNotification, &task);
}

// Once the handler is done with a body that went to it as it came, and
// nothing else holds it, its memory serves the next body.
void keepBody(std::shared_ptr<const NLResponseObject> object)
{
    if (object.use_count() != 1)
        return;
    if (auto *body = std::any_cast<pf::Data>(const_cast<NLResponseObject *>(object.get())))
        nl::keptBuffers().giveBack(std::move(*body));
}

// Runs the handler where the manager says, then announces the completion
// on the main queue.
void complete(const CompletionTarget &target, std::shared_ptr<Completion> completion)
{
    target.group->async(target.queue, [completion = std::move(completion)] {
        if (completion->handler)
            completion->handler(completion->response, *completion->object, completion->error);
        if (!completion->notification) {
            keepBody(std::move(completion->object));
            return;
        }
        pf::DispatchQueue::main()->async([notification = completion->notification] {
            pf::NotificationCenter::defaultCenter().post(*notification);
        });
    });
}

} // namespace

NLURLSessionManagerTaskDelegate::NLURLSessionManagerTaskDelegate()
    : m_progress(std::make_shared<pf::Progress>(0))
{ }

std::optional<pf::URL> NLURLSessionManagerTaskDelegate::downloadFileURL() const
{
    std::lock_guard lock(m_mutex);
    return m_downloadFileURL;
}

void NLURLSessionManagerTaskDelegate::setDownloadFileURL(std::optional<pf::URL> url)
{
    std::lock_guard lock(m_mutex);
    m_downloadFileURL = std::move(url);
}

void NLURLSessionManagerTaskDelegate::setMoveError(pf::OptError error)
{
    std::lock_guard lock(m_mutex);
    m_moveError = std::move(error);
}

void NLURLSessionManagerTaskDelegate::taskDidComplete(pf::URLSession &, pf::URLSessionTask &task,
                                                      const pf::OptError &error)
{
    const CompletionTarget target = completionTarget(manager.lock());
    pf::Data data;
    std::optional<pf::URL> fileURL;
    pf::OptError moveError;
    {
        std::lock_guard lock(m_mutex);
        data.swap(m_mutableData);
        fileURL = m_downloadFileURL;
        moveError = m_moveError;
    }
    auto taskRef = task.shared_from_this();
    auto completion = std::make_shared<Completion>();
    completion->handler = completionHandler;
    completion->response = task.response();
    managerUntilCompletion.reset();

    // The user info: serializer, then the asset path or the body, then
    // the decoded object and the error.
    auto announce = [target, taskRef, fileURL](pf::Data body, const Completion &outcome) {
        pf::Dictionary userInfo;
        if (fileURL)
            userInfo.set(NLNetworkingTaskDidCompleteAssetPathKey, fileURL->absoluteString());
        else
            userInfo.set(NLNetworkingTaskDidCompleteResponseDataKey, pf::Value(std::move(body)));
        auto notification = std::make_shared<pf::Notification>(
            NLNetworkingTaskDidCompleteNotification, taskRef.get(), std::move(userInfo));
        notification->setUserInfoObject(NLNetworkingNotificationObjectKey, taskRef);
        if (target.serializer)
            notification->setUserInfoObject(NLNetworkingTaskDidCompleteResponseSerializerKey,
                                            target.serializer);
        if (outcome.object->has_value())
            notification->setUserInfoObject(NLNetworkingTaskDidCompleteSerializedResponseKey,
                                            outcome.object);
        if (outcome.error)
            notification->setUserInfoObject(NLNetworkingTaskDidCompleteErrorKey, *outcome.error);
        return notification;
    };

    if (error) {
        completion->error = error;
        if (completionIsObserved(*taskRef))
            completion->notification = announce(std::move(data), *completion);
        complete(target, std::move(completion));
        return;
    }
    nl::session::processingQueue()->async([target, completion, fileURL, moveError, announce,
                                           taskRef, data = std::move(data)]() mutable {
        std::optional<pf::Data> body(std::move(data));
        // Unannounced, the body goes to the serializer whole: a plain
        // body is then handed on without a copy.
        const bool announced = completionIsObserved(*taskRef);
        auto object = std::make_shared<NLResponseObject>();
        if (target.serializer)
            *object = announced
                ? target.serializer->responseObjectForResponse(completion->response, body,
                                                               &completion->error)
                : target.serializer->takeResponseObject(completion->response, std::move(body),
                                                        &completion->error);
        if (fileURL)
            *object = *fileURL;
        // A download that did not reach its destination is not a success.
        if (moveError) {
            object->reset();
            completion->error = moveError;
        }
        completion->object = std::move(object);
        if (announced)
            completion->notification = announce(std::move(*body), *completion);
        else if (body)
            nl::keptBuffers().giveBack(std::move(*body));
        complete(target, std::move(completion));
    });
}

void NLURLSessionManagerTaskDelegate::taskDidSendBodyData(std::int64_t totalBytesSent,
                                                          std::int64_t totalBytesExpected)
{
    m_progress->setTotalUnitCount(totalBytesExpected);
    m_progress->setCompletedUnitCount(totalBytesSent);
}

void NLURLSessionManagerTaskDelegate::dataTaskDidReceiveData(const pf::Data &data,
                                                             std::int64_t expectedLength)
{
    std::lock_guard lock(m_mutex);
    // One allocation for the whole body when its length is known.
    if (m_mutableData.empty() && expectedLength > 0 && expectedLength < kLargestReservation
        && m_mutableData.capacity() < std::size_t(expectedLength))
        reserveBody(std::size_t(expectedLength));
    m_mutableData.insert(m_mutableData.end(), data.begin(), data.end());
}

void NLURLSessionManagerTaskDelegate::reserveBody(std::size_t length)
{
    m_mutableData = nl::keptBuffers().take(length);
    if (m_mutableData.capacity() >= length)
        return;
    m_mutableData.reserve(length);
    // Fresh memory: its pages would fault in one by one as the chunks are
    // copied; asked for at once, they cost one trip into the kernel.
    pf::memory::prefaultForWriting(m_mutableData.data(),
                                   std::min(m_mutableData.capacity(), kLargestPrefault));
}

void NLURLSessionManagerTaskDelegate::downloadTaskDidFinishDownloadingToURL(
    pf::URLSession &session, pf::URLSessionDownloadTask &task, const pf::URL &location)
{
    setDownloadFileURL(std::nullopt);
    if (!downloadTaskDidFinishDownloading)
        return;
    const auto destination = downloadTaskDidFinishDownloading(session, task, location);
    setDownloadFileURL(destination);
    if (destination)
        moveDownload(task, location, *destination);
}

void NLURLSessionManagerTaskDelegate::moveDownload(pf::URLSessionDownloadTask &task,
                                                   const pf::URL &location,
                                                   const pf::URL &destination)
{
    const auto from = pf::filePathOfURL(location);
    const auto to = pf::filePathOfURL(destination);
    pf::OptError error;
    if (!from || !to)
        error = pf::makeURLError(pf::URLErrorCannotCreateFile, destination);
    else
        error = pf::files::moveItem(*from, *to);
    if (!error)
        return;
    setMoveError(error);
    pf::Notification notification(NLURLSessionDownloadTaskDidFailToMoveFileNotification, &task,
                                  error->userInfo());
    notification.setUserInfoObject(NLNetworkingNotificationObjectKey, task.shared_from_this());
    pf::NotificationCenter::defaultCenter().post(notification);
}

void NLURLSessionManagerTaskDelegate::downloadTaskDidWriteData(std::int64_t totalBytesWritten,
                                                               std::int64_t totalBytesExpected)
{
    m_progress->setTotalUnitCount(totalBytesExpected);
    m_progress->setCompletedUnitCount(totalBytesWritten);
}

void NLURLSessionManagerTaskDelegate::downloadTaskDidResume(std::int64_t fileOffset,
                                                            std::int64_t expectedTotalBytes)
{
    m_progress->setTotalUnitCount(expectedTotalBytes);
    m_progress->setCompletedUnitCount(fileOffset);
}
