/*
 * Builds requests whose body is the parameters written as JSON, handing the shared document
 * routine a content type and a writer callback. The writing options travel with the serializer
 * through archiving and copying.
 */
#include "Kestrane/NLJSONRequestSerializer.h"

#include "NLDocumentBodySerialization.h"

#include <pf/Json.h>

std::shared_ptr<NLJSONRequestSerializer> NLJSONRequestSerializer::serializer()
{
    return serializerWithWritingOptions(0);
}

std::shared_ptr<NLJSONRequestSerializer>
NLJSONRequestSerializer::serializerWithWritingOptions(unsigned long options)
{
    auto serializer = std::make_shared<NLJSONRequestSerializer>();
    serializer->setWritingOptions(options);
    return serializer;
}

std::optional<pf::URLRequest>
NLJSONRequestSerializer::requestBySerializingRequest(const pf::URLRequest &request,
                                                     const std::optional<pf::Value> &parameters,
                                                     pf::OptError *error) const
{
    // Copied into a local so that the callback captures the plain number and does not depend on
    // this object.
    const auto options = static_cast<unsigned>(m_writingOptions);
    return NLSerializeRequestWithDocument(
        *this, request, parameters, error, "application/json",
        [options](const pf::Value &value, pf::OptError *writeError) {
            return pf::json::serializeToData(value, options, writeError);
        });
}

void NLJSONRequestSerializer::encodeWithCoder(pf::Coder &coder) const
{
    NLHTTPRequestSerializer::encodeWithCoder(coder);
    coder.encodeValue("writingOptions", static_cast<unsigned long long>(m_writingOptions));
}

std::shared_ptr<NLJSONRequestSerializer>
NLJSONRequestSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLJSONRequestSerializer>();
    serializer->decodeBaseKeys(coder);
    // An archive without this key leaves the default options in place.
    if (const pf::Value *options = coder.decodeValue("writingOptions"))
        serializer->m_writingOptions = static_cast<unsigned long>(options->toInteger());
    return serializer;
}

std::shared_ptr<NLURLRequestSerialization> NLJSONRequestSerializer::copy() const
{
    auto serializer = std::make_shared<NLJSONRequestSerializer>();
    // Covers the inherited settings only. A field added to this class has to be copied here by
    // hand, and also written and read in the two coder methods above.
    copySettingsInto(*serializer);
    serializer->m_writingOptions = m_writingOptions;
    return serializer;
}

// Registers the class during static initialization, so that a coder can rebuild this serializer by
// name.
[[maybe_unused]] static const bool g_registeredAtLoad = [] {
    pf::Coder::registerClass("NLJSONRequestSerializer", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(NLJSONRequestSerializer::initWithCoder(coder));
    });
    return true;
}();
