#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

// Reads "application/x-plist" bodies (XML or binary) into a pf::Value; the
// reading error is chained over the validation error.
class KESTRANE_EXPORT NLPropertyListResponseSerializer : public NLHTTPResponseSerializer
{
public:
    // The XML property-list format number.
    static constexpr unsigned long kXMLFormat = 100;

    NLPropertyListResponseSerializer();
    static std::shared_ptr<NLPropertyListResponseSerializer> serializer();
    static std::shared_ptr<NLPropertyListResponseSerializer>
    serializerWithFormat(unsigned long format, unsigned long readOptions);

    // Kept, archived and copied; reading recognises the format by content.
    unsigned long format() const { return m_format; }
    void setFormat(unsigned long format) { m_format = format; }
    unsigned long readOptions() const { return m_readOptions; }
    void setReadOptions(unsigned long options) { m_readOptions = options; }

    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLPropertyListResponseSerializer"; }
    // Adds "format" and "readOptions".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLPropertyListResponseSerializer> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLResponseSerialization> copy() const override;

private:
    unsigned long m_format = kXMLFormat;
    unsigned long m_readOptions = 0;
};
