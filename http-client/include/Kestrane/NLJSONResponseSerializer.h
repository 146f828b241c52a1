#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

#include <pf/Value.h>

// Parses JSON bodies of type "application/json", "text/json" or
// "text/javascript" into a pf::Value.
//
// The body is decoded with the response's character set when it names one
// that converts, else with stringEncoding(). A body that is not valid in
// that encoding is an error (-1016) with the response and the body in its
// user info; an empty body and a body of one space give no object and no
// error. Parse errors are chained over the validation error.
class KESTRANE_EXPORT NLJSONResponseSerializer : public NLHTTPResponseSerializer
{
public:
    NLJSONResponseSerializer();
    static std::shared_ptr<NLJSONResponseSerializer> serializer();
    static std::shared_ptr<NLJSONResponseSerializer>
    serializerWithReadingOptions(unsigned long options);

    // pf::json reading options (1 mutable containers, 2 mutable leaves, 4
    // fragments allowed).
    unsigned long readingOptions() const { return m_readingOptions; }
    void setReadingOptions(unsigned long options) { m_readingOptions = options; }
    bool removesKeysWithNullValues() const { return m_removesKeysWithNullValues; }
    void setRemovesKeysWithNullValues(bool removes) { m_removesKeysWithNullValues = removes; }

    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLJSONResponseSerializer"; }
    // Adds "readingOptions" and "removesKeysWithNullValues".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLJSONResponseSerializer> initWithCoder(const pf::Coder &coder);
    // Same options; the class's default status codes and content types.
    std::shared_ptr<NLURLResponseSerialization> copy() const override;

private:
    unsigned long m_readingOptions = 0;
    bool m_removesKeysWithNullValues = false;
};

// The value with every dictionary entry whose value is null removed, in
// nested arrays and dictionaries too; null elements of arrays stay.
KESTRANE_EXPORT pf::Value NLJSONObjectByRemovingKeysWithNullValues(const pf::Value &object,
                                                                   unsigned long readingOptions);
