#pragma once

#include <Kestrane/NLHTTPResponseSerializer.h>

#include <vector>

// Tries its serializers in order and returns the first object one of them
// makes, with that serializer's error chained over the caller's; when none
// makes one, validates with its own rules and returns the body.
class KESTRANE_EXPORT NLCompoundResponseSerializer : public NLHTTPResponseSerializer
{
public:
    using Serializers = std::vector<std::shared_ptr<NLURLResponseSerialization>>;

    NLCompoundResponseSerializer() = default;
    static std::shared_ptr<NLCompoundResponseSerializer>
    compoundSerializerWithResponseSerializers(Serializers serializers);

    const Serializers &responseSerializers() const { return m_serializers; }
    void setResponseSerializers(Serializers serializers) { m_serializers = std::move(serializers); }

    NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data,
                              pf::OptError *error) const override;

    std::string archiveClassName() const override { return "NLCompoundResponseSerializer"; }
    // Adds "responseSerializers".
    void encodeWithCoder(pf::Coder &coder) const override;
    static std::shared_ptr<NLCompoundResponseSerializer> initWithCoder(const pf::Coder &coder);
    // The same list (the serializers themselves are shared).
    std::shared_ptr<NLURLResponseSerialization> copy() const override;

private:
    Serializers m_serializers;
};
