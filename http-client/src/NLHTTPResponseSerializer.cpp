/*
 * Checks HTTP responses against a set of acceptable status codes and a set of content types, and
 * returns the body as the response object. validateResponse makes the decision and builds the
 * errors; the other response methods call it and differ in what they do with the outcome. Either
 * set may be absent, which turns that check off, and archiving and copying preserve that state.
 */
#include "Kestrane/NLHTTPResponseSerializer.h"

#include "Kestrane/NLErrorChaining.h"
#include "NLLocalizedText.h"
#include "NLResponseSerializerCoding.h"

#include <pf/HTTPURLResponse.h>
#include <pf/StringEncoding.h>

#include <typeinfo>

namespace {

// The response must not be null, as its URL is read without a check. The URL goes in as text and
// the body only if there is one, while the response object itself is attached separately from the
// dictionary.
pf::Error serializationError(long code, const std::string &description,
                             const std::shared_ptr<const pf::URLResponse> &response,
                             const std::optional<pf::Data> &data)
{
    pf::Dictionary userInfo {{pf::kLocalizedDescriptionKey, description}};
    if (response->url())
        userInfo.set(pf::kURLErrorFailingURLErrorKey, response->url()->absoluteString());
    if (data)
        userInfo.set(NLNetworkingOperationFailingURLResponseDataErrorKey, *data);
    return pf::Error(NLURLResponseSerializationErrorDomain, code, std::move(userInfo))
        .withUserInfoObject(NLNetworkingOperationFailingURLResponseErrorKey, response);
}

// 200 to 299, built once: every manager makes serializers, and a copy of a
// finished set costs far less than a hundred insertions.
const NLHTTPResponseSerializer::StatusCodes &successfulStatusCodes()
{
    static const NLHTTPResponseSerializer::StatusCodes codes = [] {
        NLHTTPResponseSerializer::StatusCodes all;
        // The codes arrive in ascending order, so hinting at the end puts each one in place
        // without a search.
        for (int code = 200; code < 300; ++code)
            all.insert(all.end(), code);
        return all;
    }();
    return codes;
}

} // namespace

// The content types start out absent, so a plain serializer accepts any type.
NLHTTPResponseSerializer::NLHTTPResponseSerializer()
    : m_stringEncoding(pf::UTF8StringEncoding), m_statusCodes(successfulStatusCodes())
{ }

std::shared_ptr<NLHTTPResponseSerializer> NLHTTPResponseSerializer::serializer()
{
    return std::make_shared<NLHTTPResponseSerializer>();
}

// A response that isn't HTTP, or is null, passes unchecked. The error is written only on failure.
bool NLHTTPResponseSerializer::validateResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    const auto *http = dynamic_cast<const pf::HTTPURLResponse *>(response.get());
    if (!http)
        return true;

    bool valid = true;
    pf::OptError validationError;
    // A missing type is compared as an empty string, so it fails unless the set contains one.
    const std::string mimeType = http->MIMEType().value_or("");
    if (m_contentTypes && !m_contentTypes->contains(mimeType)) {
        // A wrong type is invalid even without a body, but is described only when there is a body
        // and a URL. The error can therefore come back empty, and callers have to go by the return
        // value.
        if (data && !data->empty() && http->url()) {
            validationError = serializationError(
                kCannotDecodeContentDataError,
                NLLocalizedFormat("Request failed: unacceptable content-type: %@",
                                  {http->MIMEType() ? mimeType : "(null)"}),
                response, data);
        }
        valid = false;
    }
    if (m_statusCodes && !m_statusCodes->contains(http->statusCode()) && http->url()) {
        const pf::Error statusError = serializationError(
            kBadServerResponseError,
            NLLocalizedFormat(
                "Request failed: %@ (%ld)",
                {pf::HTTPURLResponse::localizedStringForStatusCode(http->statusCode()),
                 std::to_string(http->statusCode())}),
            response, data);
        // When both checks fail, the status error is on the outside with the content type error
        // beneath it. A 404 page in text/html, where only application/json is accepted, is
        // reported this way.
        validationError
            = validationError ? statusError.withUnderlyingError(*validationError) : statusError;
        valid = false;
    }
    if (!valid && error)
        *error = validationError;
    return valid;
}

// The validation result is deliberately not tested: the body is returned even for a rejected
// response, and the error alone tells of the rejection.
NLResponseObject NLHTTPResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    validateResponse(response, data, error);
    if (!data)
        return {};
    return *data;
}

NLResponseObject
NLHTTPResponseSerializer::takeResponseObject(const std::shared_ptr<const pf::URLResponse> &response,
                                             std::optional<pf::Data> &&data,
                                             pf::OptError *error) const
{
    // A subclass makes something else of the body.
    if (typeid(*this) != typeid(NLHTTPResponseSerializer))
        return responseObjectForResponse(response, data, error);
    // Validation has to come before the move below, since an error may need its own copy of the
    // body.
    validateResponse(response, data, error);
    if (!data)
        return {};
    return *std::move(data);
}

// Lets a body be parsed despite a bad status, so that an error reply in an accepted format still
// yields an object. A content type failure stops it, even when it lies beneath a status error.
// Without an error pointer the cause can't be known, so a failure stops there too.
bool NLHTTPResponseSerializer::shouldGoOnAfterValidation(
    const std::shared_ptr<const pf::URLResponse> &response, const std::optional<pf::Data> &data,
    pf::OptError *error) const
{
    if (validateResponse(response, data, error))
        return true;
    return error
        && !NLErrorOrUnderlyingErrorHasCodeInDomain(*error, kCannotDecodeContentDataError,
                                                    NLURLResponseSerializationErrorDomain);
}

// An absent set writes no key, while an empty set writes an empty array. The two must stay
// distinct, because absent accepts everything and empty accepts nothing.
void NLHTTPResponseSerializer::encodeWithCoder(pf::Coder &coder) const
{
    if (m_statusCodes) {
        pf::Array codes;
        for (int code : *m_statusCodes)
            codes.emplace_back(code);
        coder.encodeValue("acceptableStatusCodes", pf::Value(std::move(codes)));
    }
    if (m_contentTypes) {
        pf::Array types;
        for (const std::string &type : *m_contentTypes)
            types.emplace_back(type);
        coder.encodeValue("acceptableContentTypes", pf::Value(std::move(types)));
    }
}

// Both sets are cleared first, so a missing key means no check. Otherwise the constructor's 200 to
// 299 would survive and narrow an archive that had no status set. Array elements of the wrong type
// are skipped.
void NLHTTPResponseSerializer::decodeBaseKeys(const pf::Coder &coder)
{
    m_statusCodes.reset();
    if (const pf::Value *codes = coder.decodeValue("acceptableStatusCodes");
        codes && codes->isArray()) {
        StatusCodes decoded;
        for (const pf::Value &code : *codes->arrayIf()) {
            if (code.isInteger())
                decoded.insert(static_cast<int>(*code.integerIf()));
        }
        m_statusCodes = std::move(decoded);
    }
    m_contentTypes.reset();
    if (const pf::Value *types = coder.decodeValue("acceptableContentTypes");
        types && types->isArray()) {
        ContentTypes decoded;
        for (const pf::Value &type : *types->arrayIf()) {
            if (const std::string *text = type.stringIf())
                decoded.insert(*text);
        }
        m_contentTypes = std::move(decoded);
    }
}

std::shared_ptr<NLHTTPResponseSerializer>
NLHTTPResponseSerializer::initWithCoder(const pf::Coder &coder)
{
    auto serializer = std::make_shared<NLHTTPResponseSerializer>();
    serializer->decodeBaseKeys(coder);
    return serializer;
}

// Assigning the sets as they are also carries over an absent one, replacing the default status
// codes of the new object.
std::shared_ptr<NLURLResponseSerialization> NLHTTPResponseSerializer::copy() const
{
    auto serializer = std::make_shared<NLHTTPResponseSerializer>();
    serializer->m_statusCodes = m_statusCodes;
    serializer->m_contentTypes = m_contentTypes;
    return serializer;
}

const pf::Coder::ClassSet &NLHTTPResponseSerializer::responseSerializerClassNames()
{
    return NLResponseSerializerClassNames();
}
