/*
 * Turns a response body into a JSON value in stages: validation, decoding to text, parsing, and
 * optional removal of null entries. Each stage can end the work with an empty object. Failures in
 * decoding and parsing are combined with the error already present instead of overwriting it. The
 * reading options and the null removal flag steer the last two stages and are archived with the
 * serializer.
 */
#include "Kestrane/NLJSONResponseSerializer.h"

#include "Kestrane/NLErrorChaining.h"
#include "NLLocalizedText.h"

#include <pf/Json.h>
#include <pf/StringEncoding.h>

namespace {

// The charset named by the response wins. The fallback is used when there is no response, no
// charset, or a name that is not recognised.
unsigned long bodyEncoding(const std::shared_ptr<const pf::URLResponse> &response,
                           unsigned long fallback)
{
    if (response && response->textEncodingName()) {
        if (const auto encoding
            = pf::encoding::encodingForIANACharsetName(*response->textEncodingName()))
            return *encoding;
    }
    return fallback;
}

// The body does not hold text in the encoding it was read with. Reported
// like a content-type failure, so that the caller learns why there is no
// object.
pf::Error undecodableBodyError(const std::shared_ptr<const pf::URLResponse> &response,
                               const pf::Data &data, unsigned long encoding)
{
    // An encoding without an IANA name is shown by its number, so the message still identifies it.
    const std::string name
        = pf::encoding::IANACharsetNameOfEncoding(encoding).value_or(std::to_string(encoding));
    pf::Dictionary userInfo {
        {pf::kLocalizedDescriptionKey,
         NLLocalizedFormat("Data failed decoding as a %@ string", {name})},
        {pf::kLocalizedFailureReasonErrorKey,
         NLLocalizedFormat("Could not decode data with the text encoding %@", {name})},
        {NLNetworkingOperationFailingURLResponseDataErrorKey, data},
    };
    // Left out when the response is missing or has no URL, since there is nothing to put under the
    // key.
    if (response && response->url())
        userInfo.set(pf::kURLErrorFailingURLErrorKey, response->url()->absoluteString());
    return pf::Error(NLURLResponseSerializationErrorDomain,
                     NLHTTPResponseSerializer::kCannotDecodeContentDataError, std::move(userInfo))
        .withUserInfoObject(NLNetworkingOperationFailingURLResponseErrorKey, response);
}

} // namespace

NLJSONResponseSerializer::NLJSONResponseSerializer()
{
    setAcceptableContentTypes(ContentTypes {"application/json", "text/json", "text/javascript"});
}

std::shared_ptr<NLJSONResponseSerializer> NLJSONResponseSerializer::serializer()
{
    return serializerWithReadingOptions(0);
}

std::shared_ptr<NLJSONResponseSerializer>
NLJSONResponseSerializer::serializerWithReadingOptions(unsigned long options)
{
    auto serializer = std::make_shared<NLJSONResponseSerializer>();
    serializer->setReadingOptions(options);
    return serializer;
}

NLResponseObject NLJSONResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    // Validation runs before the data check, so its error is reported even for a response without
    // a body.
    if (!shouldGoOnAfterValidation(response, data, error) || !data)
        return {};

    const unsigned long encoding = bodyEncoding(response, stringEncoding());
    // The body is decoded to a string first because the parser below takes text, not bytes in an
    // arbitrary charset.
    const std::optional<std::string> text = pf::encoding::decode(*data, encoding);
    if (!text) {
        if (error)
            *error = NLErrorWithUnderlyingError(undecodableBodyError(response, *data, encoding),
                                                *error);
        return {};
    }
    // Some servers answer "no content" with one space.
    if (*text == " " || text->empty())
        return {};

    // Kept apart from the caller's error, which may already hold something from validation; the
    // two are joined further down.
    pf::OptError parseError;
    std::optional<pf::Value> object
        = pf::json::parse(*text, static_cast<unsigned>(m_readingOptions), &parseError);
    // Runs only on a successful parse, as there is nothing to clean otherwise.
    if (object && m_removesKeysWithNullValues)
        object = NLJSONObjectByRemovingKeysWithNullValues(*object, m_readingOptions);
    if (error && parseError)
        *error = NLErrorWithUnderlyingError(parseError, *error);
    if (!object)
        return {};
    // Moved out of the optional so that a large document is not copied on return.
    return *std::move(object);
}

void NLJSONResponseSerializer::encodeWithCoder(pf::Coder &coder) const
{
    NLHTTPResponseSerializer::encodeWithCoder(coder);
    coder.encodeValue("readingOptions", static_cast<unsigned long long>(m_readingOptions));
    coder.encodeValue("removesKeysWithNullValues", m_removesKeysWithNullValues);
}

std::shared_ptr<NLJSONResponseSerializer>
NLJSONResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLJSONResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    // Each key is optional: an archive that lacks one keeps the default for that field.
    if (const pf::Value *options = coder.decodeValue("readingOptions"))
        serializer->m_readingOptions = static_cast<unsigned long>(options->toInteger());
    if (const pf::Value *removes = coder.decodeValue("removesKeysWithNullValues"))
        serializer->m_removesKeysWithNullValues = removes->toBool();
    return serializer;
}

std::shared_ptr<NLURLResponseSerialization> NLJSONResponseSerializer::copy() const
{
    auto serializer = std::make_shared<NLJSONResponseSerializer>();
    serializer->m_readingOptions = m_readingOptions;
    serializer->m_removesKeysWithNullValues = m_removesKeysWithNullValues;
    return serializer;
}

// Returns a cleaned copy and leaves the input as it is. Only dictionary entries are dropped; nulls
// in arrays stay, so positions do not shift. For example {"a": null, "b": [null, {"c": null}]}
// becomes {"b": [null, {}]}: "a" is skipped, the array keeps its null, and the inner dictionary
// ends up empty but present.
pf::Value NLJSONObjectByRemovingKeysWithNullValues(const pf::Value &object,
                                                   unsigned long readingOptions)
{
    // Every pf::Value is mutable, so the mutable-containers option changes
    // nothing here.
    if (const pf::Array *array = object.arrayIf()) {
        pf::Array cleaned;
        cleaned.reserve(array->size());
        for (const pf::Value &element : *array)
            cleaned.push_back(NLJSONObjectByRemovingKeysWithNullValues(element, readingOptions));
        return cleaned;
    }
    if (const pf::Dictionary *dictionary = object.dictionaryIf()) {
        pf::Dictionary cleaned;
        for (const auto &[key, value] : *dictionary) {
            if (value.isNull())
                continue;
            // Only containers can hold further nulls, so other values are stored directly without
            // another call.
            cleaned.set(key,
                        value.isArray() || value.isDictionary()
                            ? NLJSONObjectByRemovingKeysWithNullValues(value, readingOptions)
                            : value);
        }
        return cleaned;
    }
    return object;
}
