#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Data.h>
#include <pf/Error.h>
#include <pf/SecureCoding.h>
#include <pf/URLResponse.h>

#include <any>
#include <memory>
#include <optional>

// Domain of every error that the response serializers make.
inline constexpr const char *NLURLResponseSerializationErrorDomain
    = "org.netloom.error.serialization.response";
// User-info keys of the failing response (an object entry holding the
// std::shared_ptr<const pf::URLResponse>) and of the failing body (a data
// value).
inline constexpr const char *NLNetworkingOperationFailingURLResponseErrorKey
    = "org.netloom.serialization.response.error.response";
inline constexpr const char *NLNetworkingOperationFailingURLResponseDataErrorKey
    = "org.netloom.serialization.response.error.data";

// What a response serializer makes of a body: empty for none, otherwise a
// pf::Data (the body itself), a pf::Value (JSON, property list), a
// std::shared_ptr<pf::XMLParser>, a std::shared_ptr<pf::XMLDocument> or a
// std::shared_ptr<pf::BitmapImage>.
using NLResponseObject = std::any;

// Checks a response and turns its body into an object. Serializers keep no
// state between calls and may be called from several threads at once;
// changing one while it is in use is the caller's affair.
class KESTRANE_EXPORT NLURLResponseSerialization : public pf::SecureCoding
{
public:
    // The object for the body, or an empty one; the reason, if any, goes
    // to *error when an error slot is given.
    virtual NLResponseObject
    responseObjectForResponse(const std::shared_ptr<const pf::URLResponse> &response,
                              const std::optional<pf::Data> &data, pf::OptError *error) const = 0;

    // The same, for a caller that has no further use for the body: a
    // serializer whose object is the body itself takes it without a copy.
    virtual NLResponseObject
    takeResponseObject(const std::shared_ptr<const pf::URLResponse> &response,
                       std::optional<pf::Data> &&data, pf::OptError *error) const
    {
        return responseObjectForResponse(response, data, error);
    }

    // A new serializer of the same class with the same settings.
    virtual std::shared_ptr<NLURLResponseSerialization> copy() const = 0;

    static bool supportsSecureCoding() { return true; }
};
