/*
 * Offers a response to a list of serializers in order and returns the first object that one of
 * them produces. When none does, the base class handles the response. The list is set by the
 * factory function or by decoding.
 */
#include "Kestrane/NLCompoundResponseSerializer.h"

#include "Kestrane/NLErrorChaining.h"

std::shared_ptr<NLCompoundResponseSerializer>
NLCompoundResponseSerializer::compoundSerializerWithResponseSerializers(Serializers serializers)
{
    auto serializer = std::make_shared<NLCompoundResponseSerializer>();
    serializer->m_serializers = std::move(serializers);
    return serializer;
}

NLResponseObject NLCompoundResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    for (const std::shared_ptr<NLURLResponseSerialization> &serializer : m_serializers) {
        // Members that are not HTTP serializers are passed over, and so are null ones, for which
        // the cast also gives null.
        if (!dynamic_cast<const NLHTTPResponseSerializer *>(serializer.get()))
            continue;
        // A fresh error for each member, so the complaints of those that failed earlier do not
        // reach the caller.
        pf::OptError serializerError;
        NLResponseObject object
            = serializer->responseObjectForResponse(response, data, &serializerError);
        if (object.has_value()) {
            // An object may come with an error; the caller's earlier error is chained under it, or
            // stays as it was if there is none.
            if (error)
                *error = NLErrorWithUnderlyingError(serializerError, *error);
            return object;
        }
    }
    return NLHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

void NLCompoundResponseSerializer::encodeWithCoder(pf::Coder &coder) const
{
    NLHTTPResponseSerializer::encodeWithCoder(coder);
    std::vector<std::shared_ptr<pf::SecureCoding>> serializers(m_serializers.begin(),
                                                               m_serializers.end());
    coder.encodeObjects("responseSerializers", serializers);
}

std::shared_ptr<NLCompoundResponseSerializer>
NLCompoundResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLCompoundResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    // Without this key the list stays empty and the base class answers; decoded objects of another
    // type are left out.
    if (const auto decoded
        = coder.decodeObjects("responseSerializers", responseSerializerClassNames())) {
        for (const std::shared_ptr<pf::SecureCoding> &object : *decoded) {
            if (auto member = std::dynamic_pointer_cast<NLURLResponseSerialization>(object))
                serializer->m_serializers.push_back(std::move(member));
        }
    }
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLCompoundResponseSerializer::copy() const
{
    // The list is copied but its members are shared, so a change to a member shows in both
    // compounds.
    return compoundSerializerWithResponseSerializers(m_serializers);
}
