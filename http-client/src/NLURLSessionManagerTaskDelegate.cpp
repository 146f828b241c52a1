#include "Kestrane/NLURLSessionManagerTaskDelegate.h"

#include "Kestrane/NLURLSessionManager.h"
#include "NLURLSessionManagerQueues.h"

#include <pf/FileURL.h>
#include <pf/Files.h>
#include <pf/NotificationCenter.h>
#include <pf/URLError.h>
#include <pf/URLResponse.h>
#include <pf/URLSessionDownloadTask.h>
#include <pf/URLSessionTask.h>

namespace {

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

// Runs the handler where the manager says, then announces the completion
// on the main queue.
void complete(const CompletionTarget &target,
              const NLURLSessionManagerTaskDelegate::CompletionHandler &handler,
              std::shared_ptr<const pf::URLResponse> response, NLResponseObject object,
              pf::OptError error, pf::Notification notification)
{
    target.group->async(target.queue,
                        [handler, response, object = std::move(object), error,
                         notification = std::move(notification)] {
                            if (handler)
                                handler(response, object, error);
                            pf::DispatchQueue::main()->async([notification] {
                                pf::NotificationCenter::defaultCenter().post(notification);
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
    auto response = task.response();
    pf::Dictionary userInfo;
    if (fileURL)
        userInfo.set(NLNetworkingTaskDidCompleteAssetPathKey, fileURL->absoluteString());
    pf::Notification notification(NLNetworkingTaskDidCompleteNotification, taskRef.get());
    notification.setUserInfoObject(NLNetworkingNotificationObjectKey, taskRef);
    if (target.serializer)
        notification.setUserInfoObject(NLNetworkingTaskDidCompleteResponseSerializerKey,
                                       target.serializer);
    auto handler = completionHandler;
    managerUntilCompletion.reset();

    if (error) {
        if (!fileURL)
            userInfo.set(NLNetworkingTaskDidCompleteResponseDataKey, pf::Value(std::move(data)));
        pf::Notification failed(notification.name(), taskRef.get(), userInfo);
        failed.setUserInfoObject(NLNetworkingNotificationObjectKey, taskRef);
        if (target.serializer)
            failed.setUserInfoObject(NLNetworkingTaskDidCompleteResponseSerializerKey,
                                     target.serializer);
        failed.setUserInfoObject(NLNetworkingTaskDidCompleteErrorKey, *error);
        complete(target, handler, response, {}, error, std::move(failed));
        return;
    }
    nl::session::processingQueue()->async([target, handler, response, taskRef, fileURL, moveError,
                                           userInfo, data = std::move(data)]() mutable {
        std::optional<pf::Data> body(std::move(data));
        pf::OptError serializationError;
        NLResponseObject object;
        if (target.serializer)
            object
                = target.serializer->responseObjectForResponse(response, body, &serializationError);
        if (fileURL)
            object = *fileURL;
        // A download that did not reach its destination is not a success.
        if (moveError) {
            object.reset();
            serializationError = moveError;
        }
        if (!fileURL)
            userInfo.set(NLNetworkingTaskDidCompleteResponseDataKey, pf::Value(std::move(*body)));
        pf::Notification notification(NLNetworkingTaskDidCompleteNotification, taskRef.get(),
                                      std::move(userInfo));
        notification.setUserInfoObject(NLNetworkingNotificationObjectKey, taskRef);
        if (target.serializer)
            notification.setUserInfoObject(NLNetworkingTaskDidCompleteResponseSerializerKey,
                                           target.serializer);
        if (object.has_value())
            notification.setUserInfoObject(NLNetworkingTaskDidCompleteSerializedResponseKey,
                                           object);
        if (serializationError)
            notification.setUserInfoObject(NLNetworkingTaskDidCompleteErrorKey,
                                           *serializationError);
        complete(target, handler, response, std::move(object), serializationError,
                 std::move(notification));
    });
}

void NLURLSessionManagerTaskDelegate::taskDidSendBodyData(std::int64_t totalBytesSent,
                                                          std::int64_t totalBytesExpected)
{
    m_progress->setTotalUnitCount(totalBytesExpected);
    m_progress->setCompletedUnitCount(totalBytesSent);
}

void NLURLSessionManagerTaskDelegate::dataTaskDidReceiveData(const pf::Data &data)
{
    std::lock_guard lock(m_mutex);
    m_mutableData.insert(m_mutableData.end(), data.begin(), data.end());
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
