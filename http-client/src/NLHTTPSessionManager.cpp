/*
 * Turns a method name, a URL string and parameters into a session task whose result goes to a
 * success or a failure block. The plain verb calls pass through start, which has
 * dataTaskWithHTTPMethod build the task and then resumes it; the multipart POST does the same
 * steps itself with an upload task. Both rely on buildRequest to resolve the URL and run the
 * request serializer, and on completionFor to choose the block. The base class makes the tasks and
 * holds the response serializer, while this class holds the base URL and the request serializer.
 * The rest archives, restores and copies a manager.
 */
#include "Kestrane/NLHTTPSessionManager.h"

#include "Kestrane/NLHTTPResponseSerializer.h"
#include "Kestrane/NLJSONResponseSerializer.h"
#include "Kestrane/NLSecurityPolicy.h"
#include "Kestrane/NLURLRequestSerialization.h"

#include "NLBaseURL.h"
#include "NLManagerCoding.h"

#include <pf/Coder.h>
#include <pf/Strings.h>
#include <pf/URLError.h>
#include <pf/URLSession.h>
#include <pf/URLSessionConfiguration.h>
#include <pf/URLSessionDataTask.h>
#include <pf/URLSessionUploadTask.h>

std::shared_ptr<NLHTTPSessionManager> NLHTTPSessionManager::manager()
{
    return std::make_shared<NLHTTPSessionManager>();
}

// Resolving a relative string drops whatever follows the last slash of the base path: "users"
// against "/v1" gives "/users", but against "/v1/" it gives "/v1/users". Hence the base URL goes
// through NLBaseURLWithFinalSlash before it is stored.
NLHTTPSessionManager::NLHTTPSessionManager(
    std::optional<pf::URL> baseURL,
    const std::shared_ptr<pf::URLSessionConfiguration> &configuration)
    : NLURLSessionManager(configuration)
    , m_baseURL(NLBaseURLWithFinalSlash(std::move(baseURL)))
    , m_requestSerializer(NLHTTPRequestSerializer::serializer())
{
    // The response serializer lives in the base class alone, so the default is set there; JSON
    // applies until a caller sets another.
    NLURLSessionManager::setResponseSerializer(NLJSONResponseSerializer::serializer());
}

std::shared_ptr<NLHTTPRequestSerializer> NLHTTPSessionManager::requestSerializer() const
{
    // The pointer may be replaced on one thread while another builds a request, so both accessors
    // use the atomic functions. Touching m_requestSerializer directly elsewhere would break that.
    return std::atomic_load(&m_requestSerializer);
}

void NLHTTPSessionManager::setRequestSerializer(std::shared_ptr<NLHTTPRequestSerializer> serializer)
{
    std::atomic_store(&m_requestSerializer, std::move(serializer));
}

std::shared_ptr<NLHTTPResponseSerializer> NLHTTPSessionManager::responseSerializer() const
{
    // Gives null when the base class holds a serializer of another kind. Code that needs whatever
    // is really set, such as encodeWithCoder and copy, asks the base class instead.
    return std::dynamic_pointer_cast<NLHTTPResponseSerializer>(
        NLURLSessionManager::responseSerializer());
}

void NLHTTPSessionManager::setResponseSerializer(
    std::shared_ptr<NLHTTPResponseSerializer> serializer)
{
    NLURLSessionManager::setResponseSerializer(std::move(serializer));
}

// Returns the request, or nothing once a failure has been queued for the caller. The build
// callback runs before this returns, so callers may let it capture their locals by reference.
std::optional<pf::URLRequest> NLHTTPSessionManager::buildRequest(const std::string &URLString,
                                                                 const RequestBuilder &build,
                                                                 const FailureBlock &failure)
{
    // With a base URL the string is resolved against it; without one the string has to be absolute
    // by itself to get past the next check.
    const std::optional<pf::URL> url
        = m_baseURL ? pf::URL::fromString(URLString, *m_baseURL) : pf::URL::fromString(URLString);
    pf::OptError error;
    std::optional<pf::URLRequest> request;
    // For a missing or relative URL the builder is not run. Request and error then both stay
    // empty, which is the case the bad URL error below picks up.
    if (url && !url->isRelative())
        request = build(url->absoluteString(), &error);
    // A string that makes no absolute URL fails here rather than sending a
    // request to nowhere.
    if (!error && (!request || !request->url())) {
        error = pf::Error(NLURLRequestSerializationErrorDomain, pf::URLErrorBadURL,
                          pf::Dictionary {{pf::kLocalizedDescriptionKey, "bad URL"},
                                          {pf::kURLErrorFailingURLStringErrorKey, URLString}});
    }
    // An error from the builder wins even if it also returned a request.
    if (!error)
        return request;
    // The failure block gets a null task because none was created. It is queued instead of called
    // here, so it does not run inside the caller's own call, and it is captured by copy because
    // the reference may be gone by then.
    if (failure) {
        auto queue = completionQueue() ? completionQueue() : pf::DispatchQueue::main();
        queue->async([failure, error] { failure(nullptr, *error); });
    }
    return std::nullopt;
}

// The handler has to exist before the task it reports, so it receives a shared slot that the
// caller fills once the task is made. Either block may be empty.
NLURLSessionManager::CompletionHandler NLHTTPSessionManager::completionFor(
    const std::shared_ptr<std::shared_ptr<pf::URLSessionDataTask>> &task, SuccessBlock success,
    FailureBlock failure) const
{
    return [task, success = std::move(success), failure = std::move(failure)](
               const std::shared_ptr<const pf::URLResponse> &, const NLResponseObject &object,
               const pf::OptError &error) {
        // The task is let go here: it no longer needs to outlive itself.
        const auto finished = std::move(*task);
        // An error decides alone: the failure block runs even when an object came with it, and
        // that object is not passed on.
        if (error) {
            if (failure)
                failure(finished, *error);
        } else if (success) {
            success(finished, object);
        }
    };
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::dataTaskWithHTTPMethod(
    const std::string &method, const std::string &URLString, const Parameters &parameters,
    SuccessBlock success, FailureBlock failure)
{
    // One serializer is taken for the whole call, so replacing it from another thread does not
    // affect a request already being built.
    auto serializer = requestSerializer();
    const auto request = buildRequest(
        URLString,
        [&](const std::string &absoluteURL, pf::OptError *error) {
            return serializer->requestWithMethod(method, absoluteURL, parameters, error);
        },
        failure);
    // Null tells the caller that there is no task; buildRequest has already queued the failure
    // block, if there is one.
    if (!request)
        return nullptr;
    // The slot must be filled before the task is resumed. A handler that ran earlier would move an
    // empty pointer out of it and hand the block a null task.
    auto holder = std::make_shared<std::shared_ptr<pf::URLSessionDataTask>>();
    auto task = dataTask(*request, completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    // The task is returned without being started; start resumes it, and a direct caller has to do
    // so itself.
    return task;
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::start(const std::string &method,
                                                                    const std::string &URLString,
                                                                    const Parameters &parameters,
                                                                    SuccessBlock success,
                                                                    FailureBlock failure)
{
    auto task = dataTaskWithHTTPMethod(method, URLString, parameters, std::move(success),
                                       std::move(failure));
    if (task)
        task->resume();
    return task;
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::GET(const std::string &URLString,
                                                                  const Parameters &parameters,
                                                                  SuccessBlock success,
                                                                  FailureBlock failure)
{
    return start("GET", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::HEAD(const std::string &URLString,
                                                                   const Parameters &parameters,
                                                                   HeadSuccessBlock success,
                                                                   FailureBlock failure)
{
    // Stays empty when there is no success block. Wrapping an empty block would give a non-empty
    // one, which would pass the check in completionFor and then call nothing.
    SuccessBlock dropObject;
    if (success)
        dropObject = [success](const std::shared_ptr<pf::URLSessionDataTask> &task,
                               const NLResponseObject &) {
            success(task);
        };
    return start("HEAD", URLString, parameters, std::move(dropObject), std::move(failure));
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::POST(const std::string &URLString,
                                                                   const Parameters &parameters,
                                                                   SuccessBlock success,
                                                                   FailureBlock failure)
{
    return start("POST", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<pf::URLSessionUploadTask>
NLHTTPSessionManager::POST(const std::string &URLString, const Parameters &parameters,
                           const NLHTTPRequestSerializer::ConstructingBodyBlock &block,
                           SuccessBlock success, FailureBlock failure)
{
    // Takes the same path as dataTaskWithHTTPMethod, but the body comes from the serializer's
    // multipart builder, which is given the caller's block to add the parts.
    auto serializer = requestSerializer();
    const auto request = buildRequest(
        URLString,
        [&](const std::string &absoluteURL, pf::OptError *error) {
            return serializer->multipartFormRequestWithMethod("POST", absoluteURL, parameters,
                                                              block, error);
        },
        failure);
    if (!request)
        return nullptr;
    // The slot has the data task type because completionFor and the blocks use it; the upload task
    // is stored as its base type.
    auto holder = std::make_shared<std::shared_ptr<pf::URLSessionDataTask>>();
    auto task = uploadTaskWithStreamedRequest(
        *request, nullptr, completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    // Resumed only after the slot is filled, for the same reason as in dataTaskWithHTTPMethod.
    if (task)
        task->resume();
    return task;
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::PUT(const std::string &URLString,
                                                                  const Parameters &parameters,
                                                                  SuccessBlock success,
                                                                  FailureBlock failure)
{
    return start("PUT", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::PATCH(const std::string &URLString,
                                                                    const Parameters &parameters,
                                                                    SuccessBlock success,
                                                                    FailureBlock failure)
{
    return start("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<pf::URLSessionDataTask> NLHTTPSessionManager::DELETE(const std::string &URLString,
                                                                     const Parameters &parameters,
                                                                     SuccessBlock success,
                                                                     FailureBlock failure)
{
    return start("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::string NLHTTPSessionManager::description() const
{
    // The strings behind these c_str() pointers are temporaries at most until the end of the full
    // expression, so the call must stay one expression.
    return pf::str::format(
        "<%s: %p, baseURL: %s, session: %s, operationQueue: <OperationQueue: %p>>",
        archiveClassName().c_str(), static_cast<const void *>(this),
        m_baseURL ? m_baseURL->absoluteString().c_str() : "(null)",
        session()->description().c_str(), static_cast<const void *>(operationQueue().get()));
}

void NLHTTPSessionManager::encodeWithCoder(pf::Coder &coder) const
{
    // A missing base URL is written as a null value. initWithCoder accepts only a string, so null
    // comes back as no base URL.
    coder.encodeValue("baseURL", m_baseURL ? pf::Value(m_baseURL->absoluteString()) : pf::Value());
    coder.encodeObject("sessionConfiguration", *sessionConfiguration());
    coder.encodeObject("requestSerializer", *requestSerializer());
    // Read from the base class, since responseSerializer() would give null for a serializer that
    // is not an NLHTTPResponseSerializer and it would be left out.
    if (auto serializer = NLURLSessionManager::responseSerializer())
        coder.encodeObject("responseSerializer", *serializer);
    if (auto policy = securityPolicy())
        coder.encodeObject("securityPolicy", *policy);
}

std::shared_ptr<NLHTTPSessionManager> NLHTTPSessionManager::initWithCoder(const pf::Coder &coder)
{
    std::optional<pf::URL> baseURL;
    if (const auto *value = coder.decodeValue("baseURL"); value && value->isString())
        baseURL = pf::URL::fromString(value->toString());
    auto configuration = std::dynamic_pointer_cast<pf::URLSessionConfiguration>(
        coder.decodeObject("sessionConfiguration", {"URLSessionConfiguration"}));
    // Without an archived configuration, a string under "identifier" yields a background
    // configuration. encodeWithCoder above does not write that key. If both are absent, the
    // constructor receives a null configuration.
    if (!configuration) {
        if (const auto *identifier = coder.decodeValue("identifier");
            identifier && identifier->isString())
            configuration = pf::URLSessionConfiguration::backgroundSessionConfiguration(
                identifier->toString());
    }
    // The constructor installs the defaults first; decoding then replaces those for which the
    // archive holds a usable object.
    auto manager = std::make_shared<NLHTTPSessionManager>(baseURL, configuration);
    NLDecodeSerializersAndPolicy(coder, *manager);
    return manager;
}

std::shared_ptr<NLHTTPSessionManager> NLHTTPSessionManager::copy() const
{
    // The copy is a new manager built from the same base URL and configuration. Serializers and
    // policy are copied as well, not shared with this manager.
    auto manager = std::make_shared<NLHTTPSessionManager>(m_baseURL, sessionConfiguration());
    manager->setRequestSerializer(
        std::dynamic_pointer_cast<NLHTTPRequestSerializer>(requestSerializer()->copy()));
    if (auto serializer = NLURLSessionManager::responseSerializer())
        manager->NLURLSessionManager::setResponseSerializer(serializer->copy());
    auto policy = securityPolicy();
    // Set even when null, so that a manager without a policy does not leave its copy with whatever
    // the constructor provided.
    manager->setSecurityPolicy(policy ? policy->copy() : nullptr);
    return manager;
}

// The variable exists for its initializer, which runs at static initialization and registers the
// factory that lets a coder rebuild a manager from this class name.
[[maybe_unused]] static const bool g_registeredForArchiving = [] {
    pf::Coder::registerClass("NLHTTPSessionManager", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(NLHTTPSessionManager::initWithCoder(coder));
    });
    return true;
}();
