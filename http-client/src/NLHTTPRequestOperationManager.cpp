/*
 * Turns a method, a URL string and parameters into an HTTP operation and, for the verb methods,
 * puts it on the manager's queue. The path runs from the verb through enqueue() to
 * operationWithBuiltRequest(), which resolves the URL and builds the request, and on to
 * HTTPRequestOperationWithRequest(), which hands over the manager's settings. Settings are read
 * when an operation is made, so replacing one affects later operations only. The setters take no
 * lock; configure the manager before several threads use it.
 */
#include "Kestrane/NLHTTPRequestOperationManager.h"

#include "Kestrane/NLHTTPRequestSerializer.h"
#include "Kestrane/NLJSONResponseSerializer.h"
#include "Kestrane/NLNetworkReachabilityManager.h"
#include "Kestrane/NLSecurityPolicy.h"
#include "Kestrane/NLURLRequestSerialization.h"

#include "NLBaseURL.h"
#include "NLManagerCoding.h"

#include <pf/Coder.h>
#include <pf/Strings.h>
#include <pf/URLError.h>

std::shared_ptr<NLHTTPRequestOperationManager> NLHTTPRequestOperationManager::manager()
{
    return std::make_shared<NLHTTPRequestOperationManager>();
}

// By default requests are written by the general HTTP serializer while responses are read as JSON.
// The operation queue belongs to this manager alone; the reachability manager is the shared one.
NLHTTPRequestOperationManager::NLHTTPRequestOperationManager(std::optional<pf::URL> baseURL)
    : m_baseURL(NLBaseURLWithFinalSlash(std::move(baseURL)))
    , m_requestSerializer(NLHTTPRequestSerializer::serializer())
    , m_responseSerializer(NLJSONResponseSerializer::serializer())
    , m_securityPolicy(NLSecurityPolicy::defaultPolicy())
    , m_reachabilityManager(NLNetworkReachabilityManager::sharedManager())
    , m_operationQueue(std::make_shared<pf::OperationQueue>())
{ }

// Must not be null: building a request, archiving and copying all dereference it.
void NLHTTPRequestOperationManager::setRequestSerializer(
    std::shared_ptr<NLHTTPRequestSerializer> serializer)
{
    m_requestSerializer = std::move(serializer);
}

// Must not be null, since archiving and copying dereference it. Operations made earlier keep the
// serializer they were given.
void NLHTTPRequestOperationManager::setResponseSerializer(
    std::shared_ptr<NLHTTPResponseSerializer> serializer)
{
    m_responseSerializer = std::move(serializer);
}

// Handed to each operation as it is made; encodeWithCoder() does not write it to the archive.
void NLHTTPRequestOperationManager::setCredential(std::shared_ptr<pf::URLCredential> credential)
{
    m_credential = std::move(credential);
}

// Null is accepted: archiving then leaves the policy out, and a copy has none either.
void NLHTTPRequestOperationManager::setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy)
{
    m_securityPolicy = std::move(policy);
}

void NLHTTPRequestOperationManager::setReachabilityManager(
    std::shared_ptr<NLNetworkReachabilityManager> manager)
{
    m_reachabilityManager = std::move(manager);
}

// Null means the main queue, both for failures found here and for the operations' own callbacks.
void NLHTTPRequestOperationManager::setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue)
{
    m_completionQueue = std::move(queue);
}

void NLHTTPRequestOperationManager::setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group)
{
    m_completionGroup = std::move(group);
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::HTTPRequestOperationWithHTTPMethod(const std::string &method,
                                                                  const std::string &URLString,
                                                                  const Parameters &parameters,
                                                                  SuccessBlock success,
                                                                  FailureBlock failure)
{
    // Capturing by reference is enough, because the builder runs before
    // operationWithBuiltRequest() returns and is not kept.
    return operationWithBuiltRequest(
        URLString,
        [&](const std::string &absoluteURL, pf::OptError *error) {
            return m_requestSerializer->requestWithMethod(method, absoluteURL, parameters, error);
        },
        std::move(success), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::operationWithBuiltRequest(const std::string &URLString,
                                                         const RequestBuilder &build,
                                                         SuccessBlock success, FailureBlock failure)
{
    // Against a base path "/v1/", "users" resolves to "/v1/users", while "/users" starts with a
    // slash and replaces the whole path.
    const std::optional<pf::URL> url
        = m_baseURL ? pf::URL::fromString(URLString, *m_baseURL) : pf::URL::fromString(URLString);
    pf::OptError error;
    std::optional<pf::URLRequest> request;
    // Without a base, a relative string stays relative; no request is built for it and the error
    // below is made.
    if (url && !url->isRelative())
        request = build(url->absoluteString(), &error);
    // A string that makes no absolute URL fails here rather than sending a
    // request to nowhere.
    if (!error && (!request || !request->url())) {
        error = pf::Error(NLURLRequestSerializationErrorDomain, pf::URLErrorBadURL,
                          pf::Dictionary {{pf::kLocalizedDescriptionKey, "bad URL"},
                                          {pf::kURLErrorFailingURLStringErrorKey, URLString}});
    }
    // The error is looked at before the request, since a serializer may return a request along
    // with an error, such as one without its body, and that must not be sent.
    if (error) {
        if (failure) {
            auto queue = m_completionQueue ? m_completionQueue : pf::DispatchQueue::main();
            // Queued even though the error is already known, so that failure is not called from
            // inside this method. It gets a null operation, as none was made.
            queue->async([failure, error] { failure(nullptr, *error); });
        }
        return nullptr;
    }
    return HTTPRequestOperationWithRequest(*request, std::move(success), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::HTTPRequestOperationWithRequest(const pf::URLRequest &request,
                                                               SuccessBlock success,
                                                               FailureBlock failure)
{
    // The serializer, credential and policy are shared with the operation, not copied, so changing
    // one of these objects itself reaches operations that already hold it.
    auto operation = NLHTTPRequestOperation::create(request);
    operation->setResponseSerializer(m_responseSerializer);
    operation->setShouldUseCredentialStorage(m_shouldUseCredentialStorage);
    operation->setCredential(m_credential);
    operation->setSecurityPolicy(m_securityPolicy);
    operation->setCompletionBlockWithSuccess(std::move(success), std::move(failure));
    // May follow the completion block, which looks up the queue and the group only when it runs.
    operation->setCompletionQueue(m_completionQueue);
    operation->setCompletionGroup(m_completionGroup);
    return operation;
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::enqueue(const std::string &method, const std::string &URLString,
                                       const Parameters &parameters, SuccessBlock success,
                                       FailureBlock failure)
{
    auto operation = HTTPRequestOperationWithHTTPMethod(method, URLString, parameters,
                                                        std::move(success), std::move(failure));
    // A null operation means that the failure was already dealt with, so there is nothing to
    // queue. One that was queued may be running by the time the caller receives it, so later
    // changes to it can come too late.
    if (operation)
        m_operationQueue->addOperation(operation);
    return operation;
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::GET(const std::string &URLString, const Parameters &parameters,
                                   SuccessBlock success, FailureBlock failure)
{
    return enqueue("GET", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::HEAD(const std::string &URLString, const Parameters &parameters,
                                    HeadSuccessBlock success, FailureBlock failure)
{
    // Stays empty when success is empty, so the operation sees that there is no handler; wrapping
    // it regardless would end in a call to an empty function.
    SuccessBlock dropObject;
    if (success)
        dropObject = [success](const std::shared_ptr<NLHTTPRequestOperation> &operation,
                               const NLResponseObject &) {
            success(operation);
        };
    return enqueue("HEAD", URLString, parameters, std::move(dropObject), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::POST(const std::string &URLString, const Parameters &parameters,
                                    SuccessBlock success, FailureBlock failure)
{
    return enqueue("POST", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::POST(const std::string &URLString, const Parameters &parameters,
                                    const NLHTTPRequestSerializer::ConstructingBodyBlock &block,
                                    SuccessBlock success, FailureBlock failure)
{
    // Does not go through enqueue(), because the request needs the multipart builder and its
    // block; URL resolution, error delivery and queueing are the same as there.
    auto operation = operationWithBuiltRequest(
        URLString,
        [&](const std::string &absoluteURL, pf::OptError *error) {
            return m_requestSerializer->multipartFormRequestWithMethod("POST", absoluteURL,
                                                                       parameters, block, error);
        },
        std::move(success), std::move(failure));
    if (operation)
        m_operationQueue->addOperation(operation);
    return operation;
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::PUT(const std::string &URLString, const Parameters &parameters,
                                   SuccessBlock success, FailureBlock failure)
{
    return enqueue("PUT", URLString, parameters, std::move(success), std::move(failure));
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::PATCH(const std::string &URLString, const Parameters &parameters,
                                     SuccessBlock success, FailureBlock failure)
{
    return enqueue("PATCH", URLString, parameters, std::move(success), std::move(failure));
}

// The verb alone says nothing about where parameters go; the request serializer decides by method
// between URI and body.
std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperationManager::DELETE(const std::string &URLString, const Parameters &parameters,
                                      SuccessBlock success, FailureBlock failure)
{
    return enqueue("DELETE", URLString, parameters, std::move(success), std::move(failure));
}

std::string NLHTTPRequestOperationManager::description() const
{
    // The c_str() pointers may belong to temporaries that last until the end of this statement, so
    // keep these calls inside the format() arguments. A manager without a base URL prints
    // "(null)".
    return pf::str::format("<%s: %p, baseURL: %s, operationQueue: <OperationQueue: %p>>",
                           archiveClassName().c_str(), static_cast<const void *>(this),
                           m_baseURL ? m_baseURL->absoluteString().c_str() : "(null)",
                           static_cast<const void *>(m_operationQueue.get()));
}

void NLHTTPRequestOperationManager::encodeWithCoder(pf::Coder &coder) const
{
    // Written even when there is no base URL, as an empty value, which initWithCoder() does not
    // take for a string.
    coder.encodeValue("baseURL", m_baseURL ? pf::Value(m_baseURL->absoluteString()) : pf::Value());
    coder.encodeObject("requestSerializer", *m_requestSerializer);
    coder.encodeObject("responseSerializer", *m_responseSerializer);
    if (m_securityPolicy)
        coder.encodeObject("securityPolicy", *m_securityPolicy);
}

std::shared_ptr<NLHTTPRequestOperationManager>
NLHTTPRequestOperationManager::initWithCoder(const pf::Coder &coder)
{
    std::optional<pf::URL> baseURL;
    // An absent or non-string value, or text that makes no URL, gives a manager without a base.
    if (const auto *value = coder.decodeValue("baseURL"); value && value->isString())
        baseURL = pf::URL::fromString(value->toString());
    // The constructor sets the defaults before the archived serializers and policy are decoded
    // into the manager. It also checks the base URL for its final slash again, which leaves one
    // that has it unchanged.
    auto manager = std::make_shared<NLHTTPRequestOperationManager>(baseURL);
    NLDecodeSerializersAndPolicy(coder, *manager);
    return manager;
}

// The copy has its own operation queue, so operations added to one manager do not wait in the
// other's. Credential, completion queue and completion group are not carried over.
std::shared_ptr<NLHTTPRequestOperationManager> NLHTTPRequestOperationManager::copy() const
{
    auto manager = std::make_shared<NLHTTPRequestOperationManager>(m_baseURL);
    // copy() returns the interface type, hence the cast back. With serializers of its own, the new
    // manager can be reconfigured without affecting this one.
    manager->setRequestSerializer(
        std::dynamic_pointer_cast<NLHTTPRequestSerializer>(m_requestSerializer->copy()));
    manager->setResponseSerializer(
        std::dynamic_pointer_cast<NLHTTPResponseSerializer>(m_responseSerializer->copy()));
    manager->setSecurityPolicy(m_securityPolicy ? m_securityPolicy->copy() : nullptr);
    return manager;
}
