/*
 * Turns a response body into a parsed XML document once the shared response validation lets it go
 * on. The parse options set by a factory are handed to the parser on every call and go along into
 * archives and copies.
 */
#include "Kestrane/NLXMLDocumentResponseSerializer.h"

#include "Kestrane/NLErrorChaining.h"
#include "NLXMLContentTypes.h"

#include <pf/XMLDocument.h>

NLXMLDocumentResponseSerializer::NLXMLDocumentResponseSerializer()
{
    setAcceptableContentTypes(NLXMLContentTypes());
}

std::shared_ptr<NLXMLDocumentResponseSerializer> NLXMLDocumentResponseSerializer::serializer()
{
    return serializerWithXMLDocumentOptions(0);
}

std::shared_ptr<NLXMLDocumentResponseSerializer>
NLXMLDocumentResponseSerializer::serializerWithXMLDocumentOptions(unsigned long options)
{
    auto serializer = std::make_shared<NLXMLDocumentResponseSerializer>();
    serializer->setOptions(options);
    return serializer;
}

NLResponseObject NLXMLDocumentResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    if (!shouldGoOnAfterValidation(response, data, error))
        return {};
    pf::OptError documentError;
    // A missing body is parsed as empty data, so it is the parser that decides whether this is an
    // error.
    std::shared_ptr<pf::XMLDocument> document = pf::XMLDocument::fromData(
        data.value_or(pf::Data {}), static_cast<unsigned>(m_options), &documentError);
    // Whatever error validation left in place is passed along with the parse error instead of
    // being overwritten. A parse without an error leaves the caller's error as it was.
    if (error && documentError)
        *error = NLErrorWithUnderlyingError(documentError, *error);
    if (!document)
        return {};
    return document;
}

void NLXMLDocumentResponseSerializer::encodeWithCoder(pf::Coder &coder) const
{
    NLHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encodeValue("options", static_cast<unsigned long long>(m_options));
}

std::shared_ptr<NLXMLDocumentResponseSerializer>
NLXMLDocumentResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLXMLDocumentResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    // An archive without this key keeps the value that the constructor gave.
    if (const pf::Value *options = coder.decodeValue("options"))
        serializer->m_options = static_cast<unsigned long>(options->toInteger());
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLXMLDocumentResponseSerializer::copy() const
{
    return serializerWithXMLDocumentOptions(m_options);
}
