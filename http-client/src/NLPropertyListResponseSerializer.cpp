/*
 * Reads a property list out of a response body. Validation of the response comes first and can end
 * the call; only then is a non-empty body parsed, and a parse error is chained with whatever error
 * is already there. The settings can be archived and restored along with those of the base class.
 */
#include "Kestrane/NLPropertyListResponseSerializer.h"

#include "Kestrane/NLErrorChaining.h"

#include <pf/PropertyList.h>

NLPropertyListResponseSerializer::NLPropertyListResponseSerializer()
{
    // Set in the constructor so that the factories and the decoder alike start from this content
    // type.
    setAcceptableContentTypes(ContentTypes {"application/x-plist"});
}

std::shared_ptr<NLPropertyListResponseSerializer> NLPropertyListResponseSerializer::serializer()
{
    return serializerWithFormat(kXMLFormat, 0);
}

std::shared_ptr<NLPropertyListResponseSerializer>
NLPropertyListResponseSerializer::serializerWithFormat(unsigned long format,
                                                       unsigned long readOptions)
{
    auto serializer = std::make_shared<NLPropertyListResponseSerializer>();
    serializer->setFormat(format);
    serializer->setReadOptions(readOptions);
    return serializer;
}

NLResponseObject NLPropertyListResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    if (!shouldGoOnAfterValidation(response, data, error))
        return {};
    // An empty body is no body: there is nothing to read and nothing wrong.
    if (!data || data->empty())
        return {};
    // A separate variable tells a parse failure from an error validation may have left in *error,
    // and lets the caller pass null.
    pf::OptError readError;
    std::optional<pf::Value> object = pf::plist::parse(*data, &readError);
    // The earlier error goes into the chain as the second argument, so it is not simply
    // overwritten.
    if (error && readError)
        *error = NLErrorWithUnderlyingError(readError, *error);
    if (!object)
        return {};
    return *std::move(object);
}

void NLPropertyListResponseSerializer::encodeWithCoder(pf::Coder &coder) const
{
    NLHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encodeValue("format", static_cast<unsigned long long>(m_format));
    coder.encodeValue("readOptions", static_cast<unsigned long long>(m_readOptions));
}

std::shared_ptr<NLPropertyListResponseSerializer>
NLPropertyListResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLPropertyListResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    // The base keys are already restored; an absent key here keeps the new object's value.
    if (const pf::Value *format = coder.decodeValue("format"))
        serializer->m_format = static_cast<unsigned long>(format->toInteger());
    if (const pf::Value *options = coder.decodeValue("readOptions"))
        serializer->m_readOptions = static_cast<unsigned long>(options->toInteger());
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLPropertyListResponseSerializer::copy() const
{
    return serializerWithFormat(m_format, m_readOptions);
}
