#pragma once

#include "Kestrane/KestraneExport.h"
#include "Kestrane/NLHTTPRequestSerializer.h"
#include "Kestrane/NLURLSessionManager.h"

#include <pf/URL.h>
#include <pf/Value.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class NLHTTPResponseSerializer;

// The session-based HTTP client: builds each request with its request
// serializer against a base URL, runs it as a session task and reports
// through a success or a failure block, on the completion queue (the main
// queue by default). Verb methods may be called from any thread.
class KESTRANE_EXPORT NLHTTPSessionManager : public NLURLSessionManager
{
public:
    using SuccessBlock = std::function<void(const std::shared_ptr<pf::URLSessionDataTask> &task,
                                            const NLResponseObject &responseObject)>;
    // The task is null when the request could not be built.
    using FailureBlock = std::function<void(const std::shared_ptr<pf::URLSessionDataTask> &task,
                                            const pf::Error &error)>;
    using HeadSuccessBlock = std::function<void(const std::shared_ptr<pf::URLSessionDataTask> &)>;
    using Parameters = std::optional<pf::Value>;

    // A manager with no base URL.
    static std::shared_ptr<NLHTTPSessionManager> manager();
    // A base URL with a path gets a final "/".
    explicit NLHTTPSessionManager(std::optional<pf::URL> baseURL = std::nullopt,
                                  const std::shared_ptr<pf::URLSessionConfiguration> &configuration
                                  = nullptr);

    const std::optional<pf::URL> &baseURL() const { return m_baseURL; }
    std::shared_ptr<NLHTTPRequestSerializer> requestSerializer() const;
    void setRequestSerializer(std::shared_ptr<NLHTTPRequestSerializer> serializer);
    std::shared_ptr<NLHTTPResponseSerializer> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<NLHTTPResponseSerializer> serializer);

    // The task, not started; null after a serialization error, when the
    // failure block is called asynchronously with no task.
    std::shared_ptr<pf::URLSessionDataTask> dataTaskWithHTTPMethod(const std::string &method,
                                                                   const std::string &URLString,
                                                                   const Parameters &parameters,
                                                                   SuccessBlock success,
                                                                   FailureBlock failure);

    // The started task, or null after a serialization error.
    std::shared_ptr<pf::URLSessionDataTask> GET(const std::string &URLString,
                                                const Parameters &parameters, SuccessBlock success,
                                                FailureBlock failure);
    std::shared_ptr<pf::URLSessionDataTask> HEAD(const std::string &URLString,
                                                 const Parameters &parameters,
                                                 HeadSuccessBlock success, FailureBlock failure);
    std::shared_ptr<pf::URLSessionDataTask> POST(const std::string &URLString,
                                                 const Parameters &parameters, SuccessBlock success,
                                                 FailureBlock failure);
    // A multipart POST streamed from its parts, as an upload task.
    std::shared_ptr<pf::URLSessionUploadTask>
    POST(const std::string &URLString, const Parameters &parameters,
         const NLHTTPRequestSerializer::ConstructingBodyBlock &block, SuccessBlock success,
         FailureBlock failure);
    std::shared_ptr<pf::URLSessionDataTask> PUT(const std::string &URLString,
                                                const Parameters &parameters, SuccessBlock success,
                                                FailureBlock failure);
    std::shared_ptr<pf::URLSessionDataTask> PATCH(const std::string &URLString,
                                                  const Parameters &parameters,
                                                  SuccessBlock success, FailureBlock failure);
    std::shared_ptr<pf::URLSessionDataTask> DELETE(const std::string &URLString,
                                                   const Parameters &parameters,
                                                   SuccessBlock success, FailureBlock failure);

    std::string description() const override;

    std::string archiveClassName() const override { return "NLHTTPSessionManager"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLHTTPSessionManager> initWithCoder(const pf::Coder &coder);
    static bool supportsSecureCoding() { return true; }
    // Same base URL and configuration, copies of the serializers and the
    // security policy.
    std::shared_ptr<NLHTTPSessionManager> copy() const;

private:
    using RequestBuilder = std::function<std::optional<pf::URLRequest>(
        const std::string &absoluteURL, pf::OptError *error)>;
    std::optional<pf::URLRequest> buildRequest(const std::string &URLString,
                                               const RequestBuilder &build,
                                               const FailureBlock &failure);
    CompletionHandler
    completionFor(const std::shared_ptr<std::shared_ptr<pf::URLSessionDataTask>> &task,
                  SuccessBlock success, FailureBlock failure) const;
    std::shared_ptr<pf::URLSessionDataTask> start(const std::string &method,
                                                  const std::string &URLString,
                                                  const Parameters &parameters,
                                                  SuccessBlock success, FailureBlock failure);

    std::optional<pf::URL> m_baseURL;
    std::shared_ptr<NLHTTPRequestSerializer> m_requestSerializer;
};
