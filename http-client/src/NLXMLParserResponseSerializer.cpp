/*
 * Hands out an XML parser holding the response body once validation lets it go on, without
 * starting a parse here.
 */
#include "Kestrane/NLXMLParserResponseSerializer.h"

#include "NLXMLContentTypes.h"

#include <pf/XMLParser.h>

NLXMLParserResponseSerializer::NLXMLParserResponseSerializer()
{
    setAcceptableContentTypes(NLXMLContentTypes());
}

std::shared_ptr<NLXMLParserResponseSerializer> NLXMLParserResponseSerializer::serializer()
{
    return std::make_shared<NLXMLParserResponseSerializer>();
}

NLResponseObject NLXMLParserResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    if (!shouldGoOnAfterValidation(response, data, error))
        return {};
    // The parser is not given the error pointer, so only the validation above can fill it; a body
    // that is not XML goes unreported here. A missing body becomes empty data.
    return std::make_shared<pf::XMLParser>(data.value_or(pf::Data {}));
}

std::shared_ptr<NLXMLParserResponseSerializer>
NLXMLParserResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLXMLParserResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLXMLParserResponseSerializer::copy() const
{
    // A new serializer starts with the default sets, so both are carried over by hand to keep a
    // caller's changes.
    auto serializer = std::make_shared<NLXMLParserResponseSerializer>();
    serializer->setAcceptableStatusCodes(acceptableStatusCodes());
    serializer->setAcceptableContentTypes(acceptableContentTypes());
    return serializer;
}
