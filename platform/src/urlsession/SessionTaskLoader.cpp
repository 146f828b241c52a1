/*
 * Carries one session task over a URLConnection, from building the request to reporting the end.
 * start() sends the request, after asking the delegate for a body stream where one is needed. The
 * connection's callbacks then lead the reply to a download file, to a body kept for a completion
 * handler, or to batches for the delegate. Success, failure and cancelling meet in finish(), where
 * m_done lets the first one through. The batches are filled here and emptied in delivered
 * callbacks, so they have mutexes of their own.
 */
#include "SessionTaskLoader.h"

#include "DownloadFiles.h"
#include "URLSessionImpl.h"
#include "URLSessionTaskImpl.h"
#include "pf/CachedURLResponse.h"
#include "pf/FileURL.h"
#include "pf/Files.h"
#include "pf/HTTPResponseHead.h"
#include "pf/HTTPURLResponse.h"
#include "pf/InputStream.h"
#include "pf/Json.h"
#include "pf/Log.h"
#include "pf/StandardPaths.h"
#include "pf/Strings.h"
#include "pf/URLAuthenticationChallenge.h"
#include "pf/URLAuthenticationChallengeSender.h"
#include "pf/URLConnection.h"
#include "pf/URLCredential.h"
#include "pf/URLError.h"
#include "pf/URLProtectionSpace.h"
#include "pf/URLSessionDataTask.h"
#include "pf/URLSessionDownloadTask.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pf {

namespace {

bool isHTTPS(const std::optional<URL> &url)
{
    return url && str::toLower(url->scheme().value_or("")) == "https";
}

// Gives 0 for no response and for one that is not HTTP, since the cast of either is null; 0 then
// matches neither 200 nor 206 in the checks on downloads.
int statusOf(const std::shared_ptr<const URLResponse> &response)
{
    const auto *http = dynamic_cast<const HTTPURLResponse *>(response.get());
    return http ? http->statusCode() : 0;
}

str::OptString headerOf(const std::shared_ptr<const URLResponse> &response, std::string_view name)
{
    const auto *http = dynamic_cast<const HTTPURLResponse *>(response.get());
    return http ? http->valueForHTTPHeaderField(name) : std::nullopt;
}

// The first byte a "Content-Range: bytes A-B/T" (or "bytes A-B/*") reply
// carries; nullopt for any other form.
std::optional<std::int64_t> rangeStart(std::string_view contentRange)
{
    contentRange = HTTPResponseHead::trimmed(contentRange);
    constexpr std::string_view unit = "bytes ";
    // The unit is compared without regard to case: "Bytes 1000-1999/5000" gives 1000.
    if (contentRange.size() <= unit.size()
        || str::asciiLower(contentRange.substr(0, unit.size())) != unit)
        return std::nullopt;
    contentRange.remove_prefix(unit.size());
    const auto dash = contentRange.find('-');
    const std::string_view first = HTTPResponseHead::trimmed(contentRange.substr(0, dash));
    if (dash == std::string_view::npos || first.empty() || first.size() > 18
        || first.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::int64_t(std::strtoll(std::string(first).c_str(), nullptr, 10));
}

// Builds a new error with the same domain and code, as the user info goes in through the
// constructor; the underlying error has to be put back separately or it would be lost.
Error withUserInfo(const Error &error, const std::string &key, Value value)
{
    Dictionary userInfo = error.userInfo();
    userInfo.set(key, std::move(value));
    Error result(error.domain(), error.code(), userInfo);
    return error.underlyingError() ? result.withUnderlyingError(*error.underlyingError()) : result;
}

} // namespace

// Nothing can be started from here: start() calls shared_from_this(), which needs a shared_ptr
// that already owns the loader.
SessionTaskLoader::SessionTaskLoader(std::shared_ptr<URLSession> session,
                                     std::shared_ptr<URLSessionTask> task)
    : m_session(std::move(session)), m_task(std::move(task))
{ }

SessionTaskLoader::~SessionTaskLoader()
{
    // Matters for a loader let go of before finish(), which closes the file itself and sets m_fd
    // to -1. Closing also ends the lock taken on the file.
    if (m_fd >= 0)
        ::close(m_fd);
}

// Builds the request from the task's current one, the session's settings, the body and the range
// to resume from. When the body file is missing it ends the task itself and returns nullopt, so
// the caller has nothing left to report.
std::optional<URLRequest> SessionTaskLoader::requestToSend()
{
    auto &impl = m_task->impl();
    auto &session = m_session->impl();
    URLRequest request = std::move(*m_task->currentRequest());
    const auto &configuration = *session.configuration;
    // The session's timeout stands in for the default value; a request that sets another interval
    // keeps it.
    if (request.timeoutInterval() == URLRequest::kDefaultTimeoutInterval)
        request.setTimeoutInterval(configuration.timeoutIntervalForRequest());
    for (const auto &[name, value] : configuration.HTTPAdditionalHeaders()) {
        // A header the request already has wins over the session's additional one of the same
        // name.
        if (!request.valueForHTTPHeaderField(name))
            request.setValue(value, name);
    }
    switch (impl.body) {
    case SessionTaskBody::Data:
        // The stream is cleared so that the data is the one body the request carries.
        request.setHTTPBodyStream(nullptr);
        request.setHTTPBody(impl.bodyData);
        break;
    case SessionTaskBody::File: {
        if (impl.bodyFile.empty() || !files::isRegularFile(impl.bodyFile)) {
            stopWithError(makeURLError(URLErrorFileDoesNotExist, request.url()));
            return std::nullopt;
        }
        request.setHTTPBodyStream(InputStream::withFile(impl.bodyFile));
        break;
    }
    case SessionTaskBody::Stream:
        // Without a new stream the request keeps the one it came with.
        if (m_newBodyStream)
            request.setHTTPBodyStream(m_newBodyStream);
        break;
    case SessionTaskBody::None:
        break;
    }
    if (!impl.resumePath.empty() && !files::isRegularFile(impl.resumePath)) {
        // The part loaded before is gone (removed as left behind, say): the
        // whole body is loaded again, not its end alone.
        impl.resumePath.clear();
        impl.resumeOffset = 0;
        impl.resumeValidator.clear();
    }
    // An offset of 1000 asks for "bytes=1000-", the rest from the 1001st byte on. If-Range makes a
    // server whose file has changed send the whole new one with status 200 instead, and
    // openDownloadFile() then starts a fresh file.
    if (impl.resumeOffset > 0) {
        request.setValue(str::format("bytes=%lld-", static_cast<long long>(impl.resumeOffset)),
                         "Range");
        if (!impl.resumeValidator.empty())
            request.setValue(impl.resumeValidator, "If-Range");
    }
    return request;
}

void SessionTaskLoader::start()
{
    // Makes repeated calls harmless: after the end, with a connection under way, or while the
    // delegate's stream is awaited, there is nothing to start.
    if (m_done || m_connection || m_askingForBodyStream)
        return;
    if (needsNewBodyStream())
        return askForBodyStream();
    auto request = requestToSend();
    // requestToSend() has already ended the task in this case.
    if (!request)
        return;
    // The task gets its copy before the request is moved into the connection.
    // connectionWillSendRequest() later compares redirects with this copy.
    m_task->impl().setCurrentRequest(*request);
    m_connection = URLConnection::create(std::move(*request), shared_from_this());
    // The loop's own text of the mode: a temporary one would be a copy a load.
    m_connection->scheduleInRunLoop(m_session->impl().runLoop, RunLoop::commonModesOnly().front());
    // The delegate's way of judging servers now: a connection accepted
    // under another way is not reused.
    const auto delegate = m_session->impl().currentDelegate();
    m_connection->setTrustKey(m_session->impl().trustKey + "/"
                              + (delegate ? delegate->connectionReuseKey(*m_session) : ""));
    m_connection->setResourceTimeout(m_session->impl().configuration->timeoutIntervalForResource());
    // Applied before the connection starts, so that a task suspended in the meantime begins
    // paused.
    followTaskState();
    // Here on the session's thread, in the loop's common modes: the request
    // goes out now rather than after another queued call.
    m_connection->startOnLoopThread();
}

void SessionTaskLoader::startWithBodyStream(std::shared_ptr<InputStream> stream)
{
    if (m_done || m_connection || m_askingForBodyStream)
        return;
    // Set even for a null stream: otherwise start() would ask the delegate again, and so on
    // without end.
    m_bodyStreamAnswered = true;
    m_newBodyStream = std::move(stream);
    start();
}

bool SessionTaskLoader::needsNewBodyStream() const
{
    return m_task->impl().body == SessionTaskBody::Stream && !m_bodyStreamAnswered
        && m_session->impl().delegateImplements(URLSessionDelegateCallback::TaskNeedNewBodyStream);
}

// The answer comes back through a continuation rather than a wait. Until then
// m_askingForBodyStream holds off other starts, and the captured pointer keeps the loader alive.
void SessionTaskLoader::askForBodyStream()
{
    m_askingForBodyStream = true;
    auto task = m_task;
    m_session->impl().askThen<std::shared_ptr<InputStream>>(
        [task](URLSessionDelegate &d, URLSession &s) { return d.taskNeedNewBodyStream(s, *task); },
        nullptr,
        [self = shared_from_this()](std::shared_ptr<InputStream> stream) {
            // Has to be cleared first, as startWithBodyStream() returns at once while it is set.
            self->m_askingForBodyStream = false;
            // Without an answer the request's own stream is sent.
            self->startWithBodyStream(std::move(stream));
        });
}

void SessionTaskLoader::followTaskState()
{
    if (m_done || !m_connection)
        return;
    // Before there is a connection this does nothing, which is why start() calls it again once one
    // is made.
    m_connection->setPaused(m_task->state() == URLSessionTaskState::Suspended);
}

// Ends the load as cancelled and, where a handler is given, hands it what a later task needs to
// continue. The handler is also called with nullopt when the load cannot be resumed.
void SessionTaskLoader::cancel(ResumeDataHandler resumeDataHandler)
{
    if (m_done)
        return;
    if (m_connection)
        m_connection->cancel();
    Error error = makeURLError(URLErrorCancelled, m_task->currentRequest()->url());
    if (resumeDataHandler) {
        auto resumeData = makeResumeData();
        // Set before finish(), which otherwise removes the partial file that the resume data
        // points to.
        m_keepFile = bool(resumeData);
        if (resumeData)
            error = withUserInfo(error, kURLSessionDownloadTaskResumeData, *resumeData);
        m_session->impl().deliver(
            [resumeDataHandler, resumeData](URLSessionDelegate &, URLSession &) {
                resumeDataHandler(resumeData);
            });
    }
    finish(error);
}

// Describes a partial download as JSON: its URL, file, byte count and, if the server gave one,
// validator. Replies other than 200 and 206 are left out because their body, an error page say, is
// not part of the wanted file; with nothing written there is nothing to resume.
std::optional<Data> SessionTaskLoader::makeResumeData() const
{
    if (m_task->kind() != URLSessionTaskKind::Download || m_path.empty() || m_written <= 0
        || (m_status != 200 && m_status != 206))
        return std::nullopt;
    const auto url = m_task->currentRequest()->url();
    if (!url)
        return std::nullopt;
    Dictionary state {{"URL", url->absoluteString()},
                      {"path", m_path},
                      {"offset", Value(std::int64_t(m_written))}};
    if (!m_validator.empty())
        state.set("validator", m_validator);
    return json::serializeToData(Value(state));
}

std::optional<URLRequest>
SessionTaskLoader::connectionWillSendRequest(URLConnection &, const URLRequest &request,
                                             const std::shared_ptr<const URLResponse> &redirect)
{
    // No redirect response means this is the request itself about to go out, which passes
    // unchanged.
    if (!redirect)
        return request;
    auto &impl = m_task->impl();
    // A load that began encrypted never goes on in the clear: it fails
    // rather than end with the redirect as its answer.
    if (isHTTPS(m_task->currentRequest()->url()) && !isHTTPS(request.url())) {
        stopWithError(
            makeURLError(URLErrorAppTransportSecurityRequiresSecureConnection, request.url()));
        return std::nullopt;
    }
    std::optional<URLRequest> next = request;
    auto &session = m_session->impl();
    if (session.delegateImplements(URLSessionDelegateCallback::TaskWillPerformHTTPRedirection)) {
        auto task = m_task;
        // The request itself is the fallback answer, so the redirect is followed if the delegate
        // gives none.
        next = session.ask<std::optional<URLRequest>>(
            [task, redirect, request](URLSessionDelegate &d, URLSession &s) {
                return d.taskWillPerformHTTPRedirection(s, *task, redirect, request);
            },
            request);
    }
    // Each hop followed becomes the current request, so the check above compares with the last
    // hop: after http to https, a further step back to http is refused. A nullopt from the
    // delegate leaves the current request as it was.
    if (next)
        impl.setCurrentRequest(*next);
    return next;
}

std::shared_ptr<InputStream> SessionTaskLoader::connectionNeedNewBodyStream(URLConnection &,
                                                                            const URLRequest &)
{
    // The request goes out again (a redirect that keeps the method, an
    // authentication retry): a file is read afresh, a stream of the
    // delegate's is asked for anew.
    auto &impl = m_task->impl();
    std::shared_ptr<InputStream> fresh;
    if (impl.body == SessionTaskBody::File && files::isRegularFile(impl.bodyFile)) {
        fresh = InputStream::withFile(impl.bodyFile);
    } else if (auto &session = m_session->impl(); impl.body == SessionTaskBody::Stream
               && session.delegateImplements(URLSessionDelegateCallback::TaskNeedNewBodyStream)) {
        auto task = m_task;
        fresh = session.ask<std::shared_ptr<InputStream>>(
            [task](URLSessionDelegate &d, URLSession &s) {
                return d.taskNeedNewBodyStream(s, *task);
            },
            nullptr);
    }
    // The task's current request is given the same stream, so that it agrees with what is sent.
    if (fresh && m_task->currentRequest()) {
        URLRequest current = *m_task->currentRequest();
        current.setHTTPBodyStream(fresh);
        impl.setCurrentRequest(std::move(current));
    }
    return fresh;
}

// Finds who answers a challenge. The task's callback comes first, for all kinds; the session's is
// asked about server trust alone, and just where the task's is not implemented. With neither, or
// when default handling is the answer, the base class decides.
void SessionTaskLoader::connectionWillSendRequestForAuthenticationChallenge(
    URLConnection &connection, const std::shared_ptr<URLAuthenticationChallenge> &challenge)
{
    auto &session = m_session->impl();
    const bool serverTrust = challenge->protectionSpace().authenticationMethod()
        == kURLAuthenticationMethodServerTrust;
    auto task = m_task;
    URLSessionChallengeAnswer answer {URLSessionAuthChallengeDisposition::PerformDefaultHandling,
                                      nullptr};
    if (session.delegateImplements(URLSessionDelegateCallback::TaskDidReceiveChallenge)) {
        answer = session.ask<URLSessionChallengeAnswer>(
            [task, challenge](URLSessionDelegate &d, URLSession &s) {
                return d.taskDidReceiveChallenge(s, *task, challenge);
            },
            answer);
    } else if (serverTrust
               && session.delegateImplements(
                   URLSessionDelegateCallback::SessionDidReceiveChallenge)) {
        answer = session.ask<URLSessionChallengeAnswer>(
            [challenge](URLSessionDelegate &d, URLSession &s) {
                return d.didReceiveChallenge(s, challenge);
            },
            answer);
    }
    auto sender = challenge->sender();
    switch (answer.first) {
    case URLSessionAuthChallengeDisposition::UseCredential:
        // Choosing to use a credential without giving one means going on without any.
        if (answer.second)
            sender->useCredential(answer.second, *challenge);
        else
            sender->continueWithoutCredential(*challenge);
        return;
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
        // Remembered because the connection reports the refusal as a cancelled authentication;
        // connectionDidFailWithError() uses the flag to turn that into a cancelled load. Once set
        // it stays set through later challenges.
        m_trustCancelled = m_trustCancelled || serverTrust;
        sender->cancel(*challenge);
        return;
    case URLSessionAuthChallengeDisposition::RejectProtectionSpace:
        sender->rejectProtectionSpaceAndContinue(*challenge);
        return;
    case URLSessionAuthChallengeDisposition::PerformDefaultHandling:
        break;
    }
    URLConnectionDelegate::connectionWillSendRequestForAuthenticationChallenge(connection,
                                                                               challenge);
}

// Records the response and decides where the body goes. A download opens its file now, before any
// data comes. A data task with a completion handler goes straight on, while the delegate, if it
// implements the callback, may allow, cancel or turn the task into a download.
void SessionTaskLoader::connectionDidReceiveResponse(
    URLConnection &, const std::shared_ptr<const URLResponse> &response)
{
    auto &impl = m_task->impl();
    impl.setResponse(response);
    m_status = statusOf(response);
    impl.expectedToReceive = response->expectedContentLength();
    if (m_task->kind() == URLSessionTaskKind::Download) {
        if (auto error = openDownloadFile(response))
            stopWithError(*error);
        return;
    }
    auto &session = m_session->impl();
    if (impl.hasHandler()
        || !session.delegateImplements(URLSessionDelegateCallback::DataTaskDidReceiveResponse))
        return;
    auto task = std::static_pointer_cast<URLSessionDataTask>(m_task);
    const auto disposition = session.ask<URLSessionResponseDisposition>(
        [task, response](URLSessionDelegate &d, URLSession &s) {
            // The cast made above is valid because download tasks have already returned.
            return d.dataTaskDidReceiveResponse(s, *task, response);
        },
        URLSessionResponseDisposition::Allow);
    if (disposition == URLSessionResponseDisposition::Cancel)
        stopWithError(makeURLError(URLErrorCancelled, response->url()));
    else if (disposition == URLSessionResponseDisposition::BecomeDownload)
        becomeDownload(response);
}

void SessionTaskLoader::becomeDownload(const std::shared_ptr<const URLResponse> &response)
{
    auto dataTask = std::static_pointer_cast<URLSessionDataTask>(m_task);
    // A cancel on its way to this loader wins over the change.
    if (dataTask->state() == URLSessionTaskState::Canceling)
        return;
    // The same loader and connection go on under a new task: the data task is closed off, m_task
    // is switched, and the file is opened last, since openDownloadFile() works on m_task.
    auto download = m_session->impl().continueAsDownload(m_task);
    {
        // The two tasks' mutexes are taken one after the other, not nested, so no lock order has
        // to be kept between them.
        std::lock_guard lock(download->impl().mutex);
        download->impl().loader = shared_from_this();
    }
    {
        // The data task is done without a completion of its own: from here
        // on the download task carries the transfer and reports its end.
        std::lock_guard lock(dataTask->impl().mutex);
        dataTask->impl().state = URLSessionTaskState::Completed;
        dataTask->impl().loader.reset();
    }
    m_task = download;
    // Queued before the file is opened, so the delegate is told of the new task ahead of an error
    // that ends it.
    m_session->impl().deliver([dataTask, download](URLSessionDelegate &d, URLSession &s) {
        d.dataTaskDidBecomeDownloadTask(s, *dataTask, *download);
    });
    if (auto error = openDownloadFile(response))
        stopWithError(*error);
}

namespace {

// Whether `path` still names the file open on `fd`, and not another or none.
bool namesOpenFile(const std::string &path, int fd)
{
    struct stat named
    { };
    struct stat opened
    { };
    return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &opened) == 0
        && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

} // namespace

// Chooses between continuing a partial file and starting a new one, then sets the counters that
// progress and resume data are based on. Returns an error for the caller to stop with; it does not
// end the task itself.
OptError SessionTaskLoader::openDownloadFile(const std::shared_ptr<const URLResponse> &response)
{
    auto &impl = m_task->impl();
    // The ETag is preferred, then Last-Modified; with neither the validator is empty and is left
    // out of the resume data.
    m_validator
        = headerOf(response, "ETag").value_or(headerOf(response, "Last-Modified").value_or(""));
    std::int64_t offset = 0;
    // A 206 without a readable Content-Range is refused too: rangeStart() then gives nullopt,
    // which does not equal the offset.
    if (!impl.resumePath.empty() && m_status == 206
        && rangeStart(headerOf(response, "Content-Range").value_or(""))
            != std::optional<std::int64_t>(impl.resumeOffset)) {
        // Another part than the one asked for: appended, it would make a
        // file that passes for whole and is not.
        log::error("URLSession", "A resumed download got a range other than from byte %lld",
                   static_cast<long long>(impl.resumeOffset));
        // Removed here because m_path is not set yet, so finish() would not know of the file.
        files::removeItem(impl.resumePath);
        return makeURLError(URLErrorBadServerResponse, response->url(), {},
                            "The server sent another part of the file than the one asked for.");
    }
    if (!impl.resumePath.empty() && m_status == 206) {
        m_path = impl.resumePath;
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        offset = impl.resumeOffset;
        // The name is checked after the lock is taken, since a sweep may have removed the file
        // between open() and the lock; writing would then fill a file without a name. O_APPEND
        // writes at the file's end, so the cut makes that end the place where the reply begins:
        // with an offset of 1000, a file of 1200 bytes loses its last 200.
        if (m_fd >= 0
            && (!downloadfiles::lock(m_fd) || !namesOpenFile(m_path, m_fd)
                || ::ftruncate(m_fd, offset) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
        // The rest of a body without its start would be taken for the whole.
        if (m_fd < 0) {
            log::error("URLSession", "The partial download %s cannot be continued", m_path.c_str());
            // With an empty path finish() does not treat the file as this load's own, and so
            // leaves alone one that another holder may be using.
            m_path.clear();
            return makeURLError(URLErrorCannotCreateFile, response->url());
        }
    }
    // Reached for a new download and for a resumed one whose reply was not a 206. The old part is
    // dropped in the second case, as this body starts from its beginning.
    if (m_fd < 0) {
        if (!impl.resumePath.empty())
            files::removeItem(impl.resumePath);
        offset = 0;
        const std::string directory = paths::temporaryDirectory();
        downloadfiles::removeAbandonedOnce(directory);
        m_fd = downloadfiles::makeLocked(directory, m_path);
    }
    if (m_fd < 0) {
        log::error("URLSession", "Cannot make a download file in %s: %s",
                   paths::temporaryDirectory().c_str(), std::strerror(errno));
        return makeURLError(URLErrorCannotCreateFile, response->url());
    }
    m_written = offset;
    const std::int64_t length = response->expectedContentLength();
    // The length of a 206 covers the remaining part alone: from offset 1000 with 4000 bytes to
    // come, the total is 5000. A negative length means unknown and must not be added to.
    m_expected = length >= 0 ? offset + length : kURLSessionTransferSizeUnknown;
    impl.received = offset;
    impl.expectedToReceive = m_expected;
    if (!impl.resumePath.empty()) {
        auto task = std::static_pointer_cast<URLSessionDownloadTask>(m_task);
        m_session->impl().deliver(
            [task, offset, expected = m_expected](URLSessionDelegate &d, URLSession &s) {
                d.downloadTaskDidResume(s, *task, offset, expected);
            });
    }
    return std::nullopt;
}

void SessionTaskLoader::connectionDidReceiveData(URLConnection &, const std::uint8_t *bytes,
                                                 std::size_t length)
{
    // Data that still arrives after the end is dropped; the download file is closed by then.
    if (m_done)
        return;
    m_task->impl().received += std::int64_t(length);
    const std::int64_t limit = m_session->impl().configuration->maximumResponseLength();
    // For a resumed download `received` starts at the offset, so the limit applies to the whole
    // file and not just to this reply. Exactly the limit is accepted, and a limit of zero or less
    // means none.
    if (limit > 0 && m_task->impl().received > limit)
        return stopWithError(makeURLError(URLErrorDataLengthExceedsMaximum,
                                          m_task->currentRequest()->url(), {},
                                          "The reply was longer than the session accepts."));
    if (m_task->kind() == URLSessionTaskKind::Download)
        writeDownload(bytes, length);
    else if (m_task->impl().hasHandler())
        m_body.insert(m_body.end(), bytes, bytes + length);
    else
        queueData(bytes, length);
}

// Writes the whole piece or ends the task. write() may take just a part, so the loop goes on from
// `done`; an interrupted call is simply repeated.
void SessionTaskLoader::writeDownload(const std::uint8_t *bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const Error cause = Error::posix(errno, m_path);
            return stopWithError(
                makeURLError(URLErrorCannotWriteToFile, m_task->currentRequest()->url(), cause));
        }
        done += std::size_t(n);
    }
    // Counted once the whole piece is in the file, since this number becomes the offset in the
    // resume data.
    m_written += std::int64_t(length);
    if (!m_task->impl().hasHandler())
        queueProgress(std::int64_t(length), m_written, m_expected);
}

// Gathers data so that a slow delegate gets one queued callback for many arrivals. The first piece
// schedules the delivery; pieces that come before it runs join the same list.
void SessionTaskLoader::queueData(const std::uint8_t *bytes, std::size_t length)
{
    {
        std::lock_guard lock(m_pendingData.mutex);
        // Kept in the pieces they came in: no growing buffer to copy again.
        Data chunk = m_session->impl().buffers.takeAny();
        chunk.assign(bytes, bytes + length);
        m_pendingData.chunks.push_back(std::move(chunk));
        if (m_pendingData.scheduled)
            return;
        m_pendingData.scheduled = true;
    }
    auto task = std::static_pointer_cast<URLSessionDataTask>(m_task);
    auto self = shared_from_this();
    m_session->impl().deliver(
        [self, task](URLSessionDelegate &d, URLSession &s) {
            std::vector<Data> chunks;
            {
                // The list is swapped out and the flag cleared under one lock: a piece added
                // afterwards finds no delivery scheduled and queues a new one, so none is left
                // behind. The delegate is then called without the lock, and the loader can go on
                // adding.
                std::lock_guard lock(self->m_pendingData.mutex);
                chunks.swap(self->m_pendingData.chunks);
                self->m_pendingData.scheduled = false;
            }
            for (Data &chunk : chunks) {
                d.dataTaskDidReceiveData(s, *task, chunk);
                // The buffer goes back to the session's pool for a later takeAny(), so the
                // callback must not keep a reference to it.
                s.impl().buffers.giveBack(std::move(chunk));
            }
        },
        false);
}

// Merges progress reports in the way queueData() merges data, for uploads and downloads alike.
// Bytes add up while the totals are replaced: reports of 100 and 50 bytes after 1000 reach the
// delegate as one, with 150 new bytes and a total of 1150.
void SessionTaskLoader::queueProgress(std::int64_t bytes, std::int64_t total, std::int64_t expected)
{
    {
        std::lock_guard lock(m_pendingProgress.mutex);
        m_pendingProgress.bytes += bytes;
        m_pendingProgress.total = total;
        m_pendingProgress.expected = expected;
        if (m_pendingProgress.scheduled)
            return;
        m_pendingProgress.scheduled = true;
    }
    auto task = m_task;
    auto self = shared_from_this();
    m_session->impl().deliver(
        [self, task](URLSessionDelegate &d, URLSession &s) {
            std::int64_t bytes = 0;
            std::int64_t total = 0;
            std::int64_t expected = 0;
            {
                std::lock_guard lock(self->m_pendingProgress.mutex);
                // Swapped with zero, so that the next report counts from here and no bytes are
                // told twice.
                std::swap(bytes, self->m_pendingProgress.bytes);
                total = self->m_pendingProgress.total;
                expected = self->m_pendingProgress.expected;
                self->m_pendingProgress.scheduled = false;
            }
            if (task->kind() == URLSessionTaskKind::Download)
                d.downloadTaskDidWriteData(s, static_cast<URLSessionDownloadTask &>(*task), bytes,
                                           total, expected);
            else
                d.taskDidSendBodyData(s, *task, bytes, total, expected);
        },
        false);
}

void SessionTaskLoader::connectionDidSendBodyData(URLConnection &, std::int64_t bytesWritten,
                                                  std::int64_t totalBytesWritten,
                                                  std::int64_t totalBytesExpectedToWrite)
{
    if (m_done)
        return;
    m_task->impl().sent = totalBytesWritten;
    // With a completion handler the counter is still kept up, but the delegate gets no progress.
    if (!m_task->impl().hasHandler())
        queueProgress(bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

std::shared_ptr<const CachedURLResponse> SessionTaskLoader::connectionWillCacheResponse(
    URLConnection &, const std::shared_ptr<const CachedURLResponse> &cached)
{
    auto &session = m_session->impl();
    // Downloads are not put to the delegate; their cached response goes through unchanged, as it
    // does when the callback is not implemented.
    if (m_task->kind() == URLSessionTaskKind::Download
        || !session.delegateImplements(URLSessionDelegateCallback::DataTaskWillCacheResponse))
        return cached;
    auto task = std::static_pointer_cast<URLSessionDataTask>(m_task);
    return session.ask<std::shared_ptr<const CachedURLResponse>>(
        [task, cached](URLSessionDelegate &d, URLSession &s) {
            return d.dataTaskWillCacheResponse(s, *task, cached);
        },
        cached);
}

void SessionTaskLoader::connectionDidFinishLoading(URLConnection &)
{
    finish(std::nullopt);
}

void SessionTaskLoader::connectionDidFailWithError(URLConnection &, const Error &error)
{
    // The connection calls a refused server a cancelled authentication; to
    // a session's task it is a cancelled load.
    if (m_trustCancelled && error.domain() == kURLErrorDomain
        && error.code() == URLErrorUserCancelledAuthentication)
        return finish(makeURLError(URLErrorCancelled, m_task->currentRequest()->url()));
    finish(error);
}

// Ends a task that has a completion handler. The handler gets the file's URL or the collected body
// on success, and nullopt with the error otherwise.
void SessionTaskLoader::finishThroughHandler(const OptError &error, bool download)
{
    auto &impl = m_task->impl();
    const auto response = m_task->response();
    // Taken out of the task before the call, so that it cannot run a second time and what it
    // captured is released when this function ends.
    if (auto handler = std::exchange(impl.downloadHandler, nullptr)) {
        handler(download && !error ? std::optional<URL>(fileURLWithPath(m_path)) : std::nullopt,
                response, error);
    } else if (auto dataHandler = std::exchange(impl.dataHandler, nullptr)) {
        dataHandler(error ? std::nullopt : std::optional<Data>(std::move(m_body)), response, error);
    }
    // The file lasts until the handler returns, so the handler has to move or read it by then; if
    // it moved the file, nothing is left to remove. After an error the file stays if resume data
    // refers to it.
    if (download && (!error || !m_keepFile) && files::exists(m_path))
        files::removeItem(m_path);
}

// For failures found on this side: the connection has to be cancelled first, as finish() lets go
// of it.
void SessionTaskLoader::stopWithError(const Error &error)
{
    if (m_connection)
        m_connection->cancel();
    finish(error);
}

void SessionTaskLoader::finish(OptError error)
{
    if (m_done)
        return;
    // Set before anything else, so that a call coming back in from a later step ends at the check
    // above.
    m_done = true;
    // Clearing the task's loader below may drop the last other reference; this one keeps the
    // object valid to the end of the function.
    auto keep = shared_from_this();
    // The connection keeps itself alive to the end of its own calls and is
    // then let go of on this thread, where it was made: the memory it frees
    // is what the next connection here takes. Held on, it would go with
    // whichever callback lets go of this loader last, on another thread.
    m_connection.reset();
    auto &impl = m_task->impl();
    // Closed before anyone hears of the file, so that it is handed over without this loader's
    // descriptor or lock on it.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    {
        // State, error and loader change under one lock, so a thread that takes the lock does not
        // see a completed task without its error.
        std::lock_guard lock(impl.mutex);
        impl.state = URLSessionTaskState::Completed;
        impl.error = error;
        impl.loader.reset();
    }
    auto &session = m_session->impl();
    auto task = m_task;
    // An empty path means no file was opened, for instance after a failure before the response;
    // there is then nothing to hand over or remove.
    const bool download = task->kind() == URLSessionTaskKind::Download && !m_path.empty();
    if (impl.hasHandler()) {
        finishThroughHandler(error, download);
        session.taskDidEnd(task);
        return;
    }
    if (download && !error) {
        // The path is captured by value for the later call. The delegate has the file for the
        // length of its callback, and what it has not moved away is removed afterwards.
        session.deliver([task, path = m_path](URLSessionDelegate &d, URLSession &s) {
            d.downloadTaskDidFinishDownloading(s, static_cast<URLSessionDownloadTask &>(*task),
                                               fileURLWithPath(path));
            if (files::exists(path))
                files::removeItem(path);
        });
    } else if (download && !m_keepFile) {
        files::removeItem(m_path);
    }
    // Queued after the finished file's delivery and sent for success and failure alike; `error` is
    // empty on success.
    session.deliver([task, error](URLSessionDelegate &d, URLSession &s) {
        d.taskDidComplete(s, *task, error);
    });
    // The session is told last, once the task's final callbacks have been queued.
    session.taskDidEnd(task);
}

} // namespace pf
