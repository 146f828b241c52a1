#pragma once

#include "Kestrane/KestraneExport.h"
#include "Kestrane/NLHTTPRequestOperation.h"
#include "Kestrane/NLHTTPRequestSerializer.h"

#include <pf/OperationQueue.h>
#include <pf/SecureCoding.h>
#include <pf/URL.h>
#include <pf/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NLHTTPRequestSerializer;
class NLHTTPResponseSerializer;
class NLNetworkReachabilityManager;
class NLSecurityPolicy;

// Builds requests with a request serializer, wraps each in an
// NLHTTPRequestOperation configured from the manager (response serializer,
// credentials, security policy, completion queue and group) and runs it on
// the manager's operation queue. Verb methods may be called from any thread
// and return at once; with the defaults, success and failure run on the main
// queue. Operations keep themselves alive until their completion ran, so a
// caller may drop the manager right after a request.
class KESTRANE_EXPORT NLHTTPRequestOperationManager : public pf::SecureCoding
{
public:
    using SuccessBlock = NLHTTPRequestOperation::SuccessBlock;
    // The operation is null when the request could not be built.
    using FailureBlock = NLHTTPRequestOperation::FailureBlock;
    using HeadSuccessBlock = std::function<void(const std::shared_ptr<NLHTTPRequestOperation> &)>;
    using Parameters = std::optional<pf::Value>;

    static std::shared_ptr<NLHTTPRequestOperationManager> manager();
    // initWithBaseURL: a base URL with a path gets a final "/".
    explicit NLHTTPRequestOperationManager(std::optional<pf::URL> baseURL = std::nullopt);

    const std::optional<pf::URL> &baseURL() const { return m_baseURL; }
    std::shared_ptr<NLHTTPRequestSerializer> requestSerializer() const
    {
        return m_requestSerializer;
    }
    void setRequestSerializer(std::shared_ptr<NLHTTPRequestSerializer> serializer);
    std::shared_ptr<NLHTTPResponseSerializer> responseSerializer() const
    {
        return m_responseSerializer;
    }
    void setResponseSerializer(std::shared_ptr<NLHTTPResponseSerializer> serializer);
    const std::shared_ptr<pf::OperationQueue> &operationQueue() const { return m_operationQueue; }
    bool shouldUseCredentialStorage() const { return m_shouldUseCredentialStorage; }
    void setShouldUseCredentialStorage(bool use) { m_shouldUseCredentialStorage = use; }
    std::shared_ptr<pf::URLCredential> credential() const { return m_credential; }
    void setCredential(std::shared_ptr<pf::URLCredential> credential);
    std::shared_ptr<NLSecurityPolicy> securityPolicy() const { return m_securityPolicy; }
    void setSecurityPolicy(std::shared_ptr<NLSecurityPolicy> policy);
    std::shared_ptr<NLNetworkReachabilityManager> reachabilityManager() const
    {
        return m_reachabilityManager;
    }
    void setReachabilityManager(std::shared_ptr<NLNetworkReachabilityManager> manager);
    std::shared_ptr<pf::DispatchQueue> completionQueue() const { return m_completionQueue; }
    void setCompletionQueue(std::shared_ptr<pf::DispatchQueue> queue);
    std::shared_ptr<pf::DispatchGroup> completionGroup() const { return m_completionGroup; }
    void setCompletionGroup(std::shared_ptr<pf::DispatchGroup> group);

    // Builds (does not queue) an operation; null when the request cannot be
    // built, and then `failure` is called asynchronously with no operation.
    std::shared_ptr<NLHTTPRequestOperation>
    HTTPRequestOperationWithHTTPMethod(const std::string &method, const std::string &URLString,
                                       const Parameters &parameters, SuccessBlock success,
                                       FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation>
    HTTPRequestOperationWithRequest(const pf::URLRequest &request, SuccessBlock success,
                                    FailureBlock failure);

    std::shared_ptr<NLHTTPRequestOperation> GET(const std::string &URLString,
                                                const Parameters &parameters, SuccessBlock success,
                                                FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> HEAD(const std::string &URLString,
                                                 const Parameters &parameters,
                                                 HeadSuccessBlock success, FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> POST(const std::string &URLString,
                                                 const Parameters &parameters, SuccessBlock success,
                                                 FailureBlock failure);
    // A multipart POST: the parameters as form fields, then the block's
    // parts. A request that cannot be built queues nothing and schedules
    // the failure.
    std::shared_ptr<NLHTTPRequestOperation>
    POST(const std::string &URLString, const Parameters &parameters,
         const NLHTTPRequestSerializer::ConstructingBodyBlock &block, SuccessBlock success,
         FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> PUT(const std::string &URLString,
                                                const Parameters &parameters, SuccessBlock success,
                                                FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> PATCH(const std::string &URLString,
                                                  const Parameters &parameters,
                                                  SuccessBlock success, FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> DELETE(const std::string &URLString,
                                                   const Parameters &parameters,
                                                   SuccessBlock success, FailureBlock failure);

    std::string description() const;

    std::string archiveClassName() const override { return "NLHTTPRequestOperationManager"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLHTTPRequestOperationManager> initWithCoder(const pf::Coder &coder);
    static bool supportsSecureCoding() { return true; }
    // Same base URL, copies of the serializers and the policy, a queue of
    // its own and defaults for the rest.
    std::shared_ptr<NLHTTPRequestOperationManager> copy() const;

private:
    using RequestBuilder = std::function<std::optional<pf::URLRequest>(
        const std::string &absoluteURL, pf::OptError *error)>;
    // Resolves the URL string against the base URL and builds the request
    // and its operation; on failure schedules the failure block.
    std::shared_ptr<NLHTTPRequestOperation> operationWithBuiltRequest(const std::string &URLString,
                                                                      const RequestBuilder &build,
                                                                      SuccessBlock success,
                                                                      FailureBlock failure);
    std::shared_ptr<NLHTTPRequestOperation> enqueue(const std::string &method,
                                                    const std::string &URLString,
                                                    const Parameters &parameters,
                                                    SuccessBlock success, FailureBlock failure);

    std::optional<pf::URL> m_baseURL;
    std::shared_ptr<NLHTTPRequestSerializer> m_requestSerializer;
    std::shared_ptr<NLHTTPResponseSerializer> m_responseSerializer;
    std::shared_ptr<NLSecurityPolicy> m_securityPolicy;
    std::shared_ptr<NLNetworkReachabilityManager> m_reachabilityManager;
    std::shared_ptr<pf::OperationQueue> m_operationQueue;
    bool m_shouldUseCredentialStorage = true;
    std::shared_ptr<pf::URLCredential> m_credential;
    std::shared_ptr<pf::DispatchQueue> m_completionQueue;
    std::shared_ptr<pf::DispatchGroup> m_completionGroup;
};
