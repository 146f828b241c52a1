/*
 * Declares a serializer that gives the caller an XML parser over the response body instead of a
 * finished result. It has no settings of its own beside those of the HTTP serializer base class.
 */
#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

// Hands "application/xml" and "text/xml" bodies over as a
// std::shared_ptr<pf::XMLParser>, not yet run.
class KESTRANE_EXPORT NLXMLParserResponseSerializer : public NLHTTPResponseSerializer
{
public:
    NLXMLParserResponseSerializer();
    static std::shared_ptr<NLXMLParserResponseSerializer> serializer();

    // Since the parser has not run yet, malformed XML shows up when the caller runs it, not
    // through error here.
    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLXMLParserResponseSerializer"; }
    static std::shared_ptr<NLXMLParserResponseSerializer> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLResponseSerialization> copy() const override;
};
