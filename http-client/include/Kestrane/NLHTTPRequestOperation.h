#pragma once

#include "Kestrane/NLURLConnectionOperation.h"
#include "Kestrane/NLURLResponseSerialization.h"

#include <pf/HTTPURLResponse.h>

class NLHTTPResponseSerializer;

// The connection operation for HTTP: the finished load goes through a
// response serializer on the processing queue
// ("org.netloom.networking.http-request.processing"), its error becomes the
// operation's, and success or failure is delivered on completionQueue (or
// the main queue). Pausing keeps what was received and resumes with a byte
// range.
class KESTRANE_EXPORT NLHTTPRequestOperation : public NLURLConnectionOperation
{
public:
    using SuccessBlock = std::function<void(const std::shared_ptr<NLHTTPRequestOperation> &,
                                            const NLResponseObject &)>;
    using FailureBlock
        = std::function<void(const std::shared_ptr<NLHTTPRequestOperation> &, const pf::Error &)>;

    static constexpr const char *kProcessingQueueLabel
        = "org.netloom.networking.http-request.processing";

    explicit NLHTTPRequestOperation(pf::URLRequest request);
    static std::shared_ptr<NLHTTPRequestOperation> create(pf::URLRequest request);

    // The response, as an HTTP response (null for any other kind).
    std::shared_ptr<const pf::HTTPURLResponse> response() const;

    // Serializes once the operation has finished without a transport
    // error; an empty result without an error is not kept.
    NLResponseObject responseObject();
    pf::OptError responseSerializationError() const;
    std::shared_ptr<NLHTTPResponseSerializer> responseSerializer() const;
    // Also forgets the response object and serialization error.
    void setResponseSerializer(std::shared_ptr<NLHTTPResponseSerializer> serializer);

    // The serialization error when there is one, else the transport error.
    pf::OptError error() const override;

    // Exactly one of the blocks runs for a completed operation (none when
    // the matching block is empty).
    void setCompletionBlockWithSuccess(SuccessBlock success, FailureBlock failure);

    void pause() override;

    std::string archiveClassName() const override { return "NLHTTPRequestOperation"; }
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLHTTPRequestOperation> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLConnectionOperation> copy() const override;

private:
    // The plain serializer is made when first needed: most operations are
    // given their manager's before they start.
    const std::shared_ptr<NLHTTPResponseSerializer> &serializerLocked() const;
    // The serialized object, made on first use and shared, never changed in
    // place: the completion hands it to the caller without copying it.
    std::shared_ptr<const NLResponseObject> sharedResponseObject();

    std::shared_ptr<const NLResponseObject> m_responseObject;
    pf::OptError m_responseSerializationError;
    mutable std::shared_ptr<NLHTTPResponseSerializer> m_responseSerializer;
};
