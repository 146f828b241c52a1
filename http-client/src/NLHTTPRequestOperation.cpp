/*
 * Adds response decoding to a connection operation. When the connection ends, the completion block
 * moves to a processing queue, has the serializer read the body there, and then delivers success
 * or failure on the completion queue. The decoded object and its error are kept under the base
 * class's lock and reused by later calls. error() covers both kinds of failure, so it is asked
 * once before decoding and once after.
 */
#include "Kestrane/NLHTTPRequestOperation.h"

#include "Kestrane/NLHTTPResponseSerializer.h"

#include <pf/Coder.h>
#include <pf/OutputStream.h>
#include <pf/Strings.h>

namespace {

// Concurrent, so that a large body being decoded for one operation does not hold up the others.
const std::shared_ptr<pf::DispatchQueue> &processingQueue()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *queue = new std::shared_ptr(pf::DispatchQueue::create(
        NLHTTPRequestOperation::kProcessingQueueLabel, pf::DispatchQueue::Kind::Concurrent));
    return *queue;
}

// Takes the deliveries of operations that have no completion group of their own.
const std::shared_ptr<pf::DispatchGroup> &httpCompletionGroup()
{
    // Never destroyed: network and queue threads may still use it while
    // the process exits.
    static const auto *group = new std::shared_ptr(std::make_shared<pf::DispatchGroup>());
    return *group;
}

} // namespace

NLHTTPRequestOperation::NLHTTPRequestOperation(pf::URLRequest request)
    : NLURLConnectionOperation(std::move(request))
{ }

std::shared_ptr<NLHTTPRequestOperation> NLHTTPRequestOperation::create(pf::URLRequest request)
{
    return std::make_shared<NLHTTPRequestOperation>(std::move(request));
}

std::shared_ptr<const pf::HTTPURLResponse> NLHTTPRequestOperation::response() const
{
    // Null when there is no response yet or when it is not an HTTP one.
    return std::dynamic_pointer_cast<const pf::HTTPURLResponse>(
        NLURLConnectionOperation::response());
}

// Returns a copy of the object, empty if there is none; sharedResponseObject() hands out the kept
// one instead.
NLResponseObject NLHTTPRequestOperation::responseObject()
{
    auto object = sharedResponseObject();
    return object ? *object : NLResponseObject();
}

std::shared_ptr<const NLResponseObject> NLHTTPRequestOperation::sharedResponseObject()
{
    // Held while the serializer runs, so a second caller waits and then finds the kept result
    // instead of decoding the body alongside.
    std::lock_guard guard(lock());
    // The first result, an object or an error, stands until the serializer
    // changes; only nothing at all is asked for again.
    if ((!m_responseObject || !m_responseObject->has_value()) && !m_responseSerializationError
        && isFinished() && !NLURLConnectionOperation::error()) {
        pf::OptError error;
        m_responseObject = std::make_shared<const NLResponseObject>(
            serializerLocked()->responseObjectForResponse(NLURLConnectionOperation::response(),
                                                          responseData(), &error));
        // An error counts even beside an object: error() then reports it and the completion block
        // calls failure.
        if (error)
            m_responseSerializationError = error;
    }
    return m_responseObject;
}

pf::OptError NLHTTPRequestOperation::responseSerializationError() const
{
    std::lock_guard guard(lock());
    return m_responseSerializationError;
}

std::shared_ptr<NLHTTPResponseSerializer> NLHTTPRequestOperation::responseSerializer() const
{
    std::lock_guard guard(lock());
    return serializerLocked();
}

// Call with lock() held. The default serializer is made on first use, also after a null one was
// set.
const std::shared_ptr<NLHTTPResponseSerializer> &NLHTTPRequestOperation::serializerLocked() const
{
    if (!m_responseSerializer)
        m_responseSerializer = NLHTTPResponseSerializer::serializer();
    return m_responseSerializer;
}

void NLHTTPRequestOperation::setResponseSerializer(
    std::shared_ptr<NLHTTPResponseSerializer> serializer)
{
    std::lock_guard guard(lock());
    m_responseSerializer = std::move(serializer);
    // Dropping the object and the error makes the next request for the object decode the body with
    // the new serializer.
    m_responseObject.reset();
    m_responseSerializationError.reset();
}

pf::OptError NLHTTPRequestOperation::error() const
{
    std::lock_guard guard(lock());
    // Decoding starts only when the connection had no error, so this does not hide a connection
    // failure.
    if (m_responseSerializationError)
        return m_responseSerializationError;
    return NLURLConnectionOperation::error();
}

void NLHTTPRequestOperation::setCompletionBlockWithSuccess(SuccessBlock success,
                                                           FailureBlock failure)
{
    // The block holds the operation until the base class lets go of it
    // after it ran.
    auto self = std::static_pointer_cast<NLHTTPRequestOperation>(shared_from_this());
    setCompletionBlock([self, success = std::move(success), failure = std::move(failure)] {
        auto group = self->completionGroup();
        // Entered before the hop to the processing queue; otherwise a caller waiting on the group
        // could find it empty before the callback was submitted.
        if (group)
            group->enter();
        processingQueue()->async([self, success, failure, group] {
            // Read when the operation completes, so a queue set after this method was called still
            // counts.
            auto queue = self->completionQueue();
            if (!queue)
                queue = pf::DispatchQueue::main();
            const auto &deliveryGroup = group ? group : httpCompletionGroup();
            if (auto error = self->error()) {
                if (failure)
                    deliveryGroup->async(queue, [self, failure, error] { failure(self, *error); });
            } else {
                // This call does the decoding and may set the serialization error, which is why
                // error() is asked again below.
                auto object = self->sharedResponseObject();
                if (auto serializationError = self->error()) {
                    if (failure)
                        deliveryGroup->async(queue, [self, failure, serializationError] {
                            failure(self, *serializationError);
                        });
                } else if (success) {
                    deliveryGroup->async(queue, [self, success, object = std::move(object)] {
                        static const NLResponseObject nothing;
                        // A null pointer reaches the success block as an empty object.
                        success(self, object ? *object : nothing);
                    });
                }
            }
            // Left only after the delivery has joined the group by its own async call, so the
            // group stays busy in between.
            if (group)
                group->leave();
        });
    });
}

// Prepares the request for a later resume: what has arrived so far becomes the start of a byte
// range.
void NLHTTPRequestOperation::pause()
{
    NLURLConnectionOperation::pause();
    auto stream = outputStream();
    // A file stream reports its offset and a memory stream its size; with neither, the range
    // starts at 0.
    std::uint64_t received = 0;
    if (auto offset = stream->fileCurrentOffset())
        received = *offset;
    else if (auto data = stream->dataWrittenToMemory())
        received = data->size();
    pf::URLRequest copy = request();
    if (auto http = response(); http && !http->allHeaderFields().empty()) {
        // With If-Range the server sends the remainder only if the entity still has this ETag, and
        // the whole body if it changed.
        if (auto etag = http->valueForHTTPHeaderField("ETag"))
            copy.setValue(*etag, "If-Range");
    }
    // Byte positions count from 0, so after 500 bytes "bytes=500-" asks for the first one still
    // lacking.
    copy.setValue(pf::str::format("bytes=%llu-", static_cast<unsigned long long>(received)),
                  "Range");
    setRequest(std::move(copy));
}

void NLHTTPRequestOperation::encodeWithCoder(pf::Coder &coder) const
{
    NLURLConnectionOperation::encodeWithCoder(coder);
    coder.encodeObject("responseSerializer", *responseSerializer());
}

std::shared_ptr<NLHTTPRequestOperation>
NLHTTPRequestOperation::initWithCoder(const pf::Coder &coder)
{
    auto base = NLURLConnectionOperation::initWithCoder(coder);
    if (!base)
        return nullptr;
    // The base object serves only to supply the request; the state is decoded again into an
    // operation of this class.
    auto operation = create(base->request());
    operation->decodeState(coder);
    auto serializer = std::dynamic_pointer_cast<NLHTTPResponseSerializer>(coder.decodeObject(
        "responseSerializer", NLHTTPResponseSerializer::responseSerializerClassNames()));
    // If no serializer was decoded, serializerLocked() makes the default one on first use.
    if (serializer)
        operation->setResponseSerializer(serializer);
    return operation;
}

std::shared_ptr<NLURLConnectionOperation> NLHTTPRequestOperation::copy() const
{
    auto operation = create(request());
    copyInto(*operation);
    // The serializer is duplicated, so changing one operation's does not affect the other; the
    // queue and the group are shared.
    operation->setResponseSerializer(
        std::dynamic_pointer_cast<NLHTTPResponseSerializer>(responseSerializer()->copy()));
    operation->setCompletionQueue(completionQueue());
    operation->setCompletionGroup(completionGroup());
    return operation;
}
