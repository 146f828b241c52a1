#pragma once

#include <Kestrane/KestraneExport.h>
#include <Kestrane/NLHTTPRequestSerializer.h>

// Sends the parameters of body-carrying methods as a JSON document
// ("application/json" unless the request names its own type). Methods that
// put their parameters into the URL behave as in NLHTTPRequestSerializer.
//
// A writer failure still returns the request, without body, and passes the
// writer's error on. Used on one thread at a time.
class KESTRANE_EXPORT NLJSONRequestSerializer : public NLHTTPRequestSerializer
{
public:
    // Every own property 0; serializer() gives the same.
    NLJSONRequestSerializer() = default;
    static std::shared_ptr<NLJSONRequestSerializer> serializer();
    static std::shared_ptr<NLJSONRequestSerializer>
    serializerWithWritingOptions(unsigned long options);

    // pf::json::WritingOption bits.
    unsigned long writingOptions() const { return m_writingOptions; }
    void setWritingOptions(unsigned long options) { m_writingOptions = options; }

    std::optional<pf::URLRequest>
    requestBySerializingRequest(const pf::URLRequest &request,
                                const std::optional<pf::Value> &parameters,
                                pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLJSONRequestSerializer"; }
    // Adds "writingOptions".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLJSONRequestSerializer> initWithCoder(const pf::Coder &coder);
    std::shared_ptr<NLURLRequestSerialization> copy() const override;

private:
    unsigned long m_writingOptions = 0;
};
