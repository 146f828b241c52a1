/*
 * Builds requests whose body is a property list. The public call hands the shared document routine
 * a content type and a writer callback, and that callback picks XML or binary from the stored
 * format. Format and write options also travel through archives and copies, next to the settings
 * of the base class.
 */
#include "Kestrane/NLPropertyListRequestSerializer.h"

#include "NLDocumentBodySerialization.h"

#include <pf/PropertyList.h>
#include <pf/SerializationErrors.h>
#include <pf/Strings.h>

namespace {

// Any format other than the two known ones yields no data, and an error naming the number if the
// caller passed somewhere to put it. The setters and the decoder accept any number, so this is
// where a wrong one is noticed.
std::optional<pf::Data> writePropertyList(const pf::Value &value, unsigned long format,
                                          pf::OptError *error)
{
    if (format == NLPropertyListRequestSerializer::kXMLFormat)
        return pf::plist::serialize(value, pf::plist::Format::Xml, error);
    if (format == NLPropertyListRequestSerializer::kBinaryFormat)
        return pf::plist::serialize(value, pf::plist::Format::Binary, error);
    if (error) {
        const std::string reason
            = pf::str::format("Property list format %lu cannot be written.", format);
        *error = pf::Error(pf::kCocoaErrorDomain, pf::kPropertyListWriteInvalidError,
                           pf::Dictionary {{pf::kDebugDescriptionErrorKey, reason}});
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<NLPropertyListRequestSerializer> NLPropertyListRequestSerializer::serializer()
{
    return serializerWithFormat(kXMLFormat, 0);
}

std::shared_ptr<NLPropertyListRequestSerializer>
NLPropertyListRequestSerializer::serializerWithFormat(unsigned long format,
                                                      unsigned long writeOptions)
{
    auto serializer = std::make_shared<NLPropertyListRequestSerializer>();
    serializer->setFormat(format);
    serializer->setWriteOptions(writeOptions);
    return serializer;
}

std::optional<pf::URLRequest> NLPropertyListRequestSerializer::requestBySerializingRequest(
    const pf::URLRequest &request, const std::optional<pf::Value> &parameters,
    pf::OptError *error) const
{
    // The callback captures this copy rather than the serializer, so it needs nothing of the
    // object's lifetime.
    const unsigned long format = m_format;
    return NLSerializeRequestWithDocument(
        *this, request, parameters, error, "application/x-plist",
        [format](const pf::Value &value, pf::OptError *writeError) {
            return writePropertyList(value, format, writeError);
        });
}

void NLPropertyListRequestSerializer::encodeWithCoder(pf::Coder &coder) const
{
    // The base class writes its own keys first; the two below must keep the names that
    // initWithCoder reads.
    NLHTTPRequestSerializer::encodeWithCoder(coder);
    coder.encodeValue("format", static_cast<unsigned long long>(m_format));
    coder.encodeValue("writeOptions", static_cast<unsigned long long>(m_writeOptions));
}

std::shared_ptr<NLPropertyListRequestSerializer>
NLPropertyListRequestSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLPropertyListRequestSerializer>();
    // A key missing from the archive leaves the value a new serializer starts with.
    serializer->decodeBaseKeys(coder);
    if (const pf::Value *format = coder.decodeValue("format"))
        serializer->m_format = static_cast<unsigned long>(format->toInteger());
    if (const pf::Value *options = coder.decodeValue("writeOptions"))
        serializer->m_writeOptions = static_cast<unsigned long>(options->toInteger());
    return serializer;
}

std::shared_ptr<NLURLRequestSerialization> NLPropertyListRequestSerializer::copy() const
{
    auto serializer = std::make_shared<NLPropertyListRequestSerializer>();
    // Covers the inherited settings only, so a field added to this class must be copied here by
    // hand, as the next two are.
    copySettingsInto(*serializer);
    serializer->m_format = m_format;
    serializer->m_writeOptions = m_writeOptions;
    return serializer;
}

// Runs while static objects are initialized, so an archive naming this class can be decoded before
// any serializer is made.
[[maybe_unused]] static const bool g_registeredAtLoad = [] {
    pf::Coder::registerClass("NLPropertyListRequestSerializer", [](const pf::Coder &coder) {
        return std::shared_ptr<pf::SecureCoding>(
            NLPropertyListRequestSerializer::initWithCoder(coder));
    });
    return true;
}();
