#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLHTTPRequestSerializer.h>

// Sends the parameters of body-carrying methods as a property list
// ("application/x-plist" unless the request names its own type) in the
// XML (100) or binary (200) format. Methods that put their parameters into
// the URL behave as in NLHTTPRequestSerializer.
//
// A writer failure, an unknown format included, still returns the request,
// without body, and passes the error on. Used on one thread at a time.
class KESTRANE_EXPORT NLPropertyListRequestSerializer : public NLHTTPRequestSerializer
{
public:
    static constexpr unsigned long kXMLFormat = 100;
    static constexpr unsigned long kBinaryFormat = 200;

    // Every own property 0: serializer() is the one that picks XML.
    NLPropertyListRequestSerializer() = default;
    static std::shared_ptr<NLPropertyListRequestSerializer> serializer();
    static std::shared_ptr<NLPropertyListRequestSerializer>
    serializerWithFormat(unsigned long format, unsigned long writeOptions);

    unsigned long format() const { return m_format; }
    void setFormat(unsigned long format) { m_format = format; }
    // Kept, archived and copied; the writer has no options.
    unsigned long writeOptions() const { return m_writeOptions; }
    void setWriteOptions(unsigned long options) { m_writeOptions = options; }

    std::optional<pf::URLRequest>
    requestBySerializingRequest(const pf::URLRequest &request,
                                const std::optional<pf::Value> &parameters,
                                pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLPropertyListRequestSerializer"; }
    // Adds "format" and "writeOptions".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLPropertyListRequestSerializer> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLRequestSerialization> copy() const override;

private:
    unsigned long m_format = 0;
    unsigned long m_writeOptions = 0;
};
