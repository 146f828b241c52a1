/*
 * Declares a serializer that reads an XML response body into a document tree, with one setting of
 * its own, the options word, beside what the HTTP serializer base class brings. Objects come from
 * static functions and are held by shared_ptr.
 */
#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

// Reads "application/xml" and "text/xml" bodies into a
// std::shared_ptr<pf::XMLDocument>; the reading error is chained over the
// validation error.
class KESTRANE_EXPORT NLXMLDocumentResponseSerializer : public NLHTTPResponseSerializer
{
public:
    NLXMLDocumentResponseSerializer();
    static std::shared_ptr<NLXMLDocumentResponseSerializer> serializer();
    static std::shared_ptr<NLXMLDocumentResponseSerializer>
    serializerWithXMLDocumentOptions(unsigned long options);

    // pf::XMLDocument options.
    unsigned long options() const { return m_options; }
    // Stores without a lock, so set the options before the serializer is used from several
    // threads.
    void setOptions(unsigned long options) { m_options = options; }

    // The method is const and m_options is a plain member, so reading a body cannot change the
    // options.
    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLXMLDocumentResponseSerializer"; }
    // Adds "options".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLXMLDocumentResponseSerializer> initWithCoder(const pf::Coder &coder);
    // Returns the interface type; a caller that needs the concrete class has to cast the result.
    std::shared_ptr<NLURLResponseSerialization> copy() const override;

private:
    // Zero, with no option bit set, until a caller chooses otherwise.
    unsigned long m_options = 0;
};
