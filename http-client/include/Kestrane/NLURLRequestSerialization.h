#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Error.h>
#include <pf/SecureCoding.h>
#include <pf/URLRequest.h>
#include <pf/Value.h>

#include <memory>
#include <optional>

// Domain of the errors that request serialization reports.
inline constexpr const char *NLURLRequestSerializationErrorDomain
    = "org.netloom.error.serialization.request";

// Turns a request and its parameters into the request to send. The
// managers hold one and call it on the thread that starts a request.
class KESTRANE_EXPORT NLURLRequestSerialization : public pf::SecureCoding
{
public:
    // The new request, or nullopt with the reason in *error (when given).
    // Parameters are any value; nullopt stands for none at all.
    virtual std::optional<pf::URLRequest>
    requestBySerializingRequest(const pf::URLRequest &request,
                                const std::optional<pf::Value> &parameters,
                                pf::OptError *error) const = 0;

    // A new serializer of the same class with the same settings.
    virtual std::shared_ptr<NLURLRequestSerialization> copy() const = 0;

    static bool supportsSecureCoding() { return true; }
};
