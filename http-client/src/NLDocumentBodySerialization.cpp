/*
 * Builds a request whose body comes from a writer passed in by the caller, after adding the
 * serializer's default headers. Methods that carry parameters in the URI never reach the writer.
 */
#include "NLDocumentBodySerialization.h"

#include <pf/Log.h>
#include <pf/Strings.h>

std::optional<pf::URLRequest>
NLSerializeRequestWithDocument(const NLHTTPRequestSerializer &serializer,
                               const pf::URLRequest &request,
                               const std::optional<pf::Value> &parameters, pf::OptError *error,
                               const char *contentType, const NLDocumentWriter &writer)
{
    // The method is upper-cased first, so "get" matches "GET". The qualified call skips virtual
    // dispatch; an override that itself calls this function would otherwise recurse without end.
    if (serializer.HTTPMethodsEncodingParametersInURI().contains(
            pf::str::asciiUpper(request.httpMethod())))
        return serializer.NLHTTPRequestSerializer::requestBySerializingRequest(request, parameters,
                                                                               error);

    pf::URLRequest serialized = request;
    for (const auto &[field, value] : serializer.HTTPRequestHeaders()) {
        // A header already on the request wins over the default.
        if (!request.valueForHTTPHeaderField(field))
            serialized.setValue(value.toString(), field);
    }
    if (!parameters)
        return serialized;

    if (!serialized.valueForHTTPHeaderField("Content-Type"))
        serialized.setValue(contentType, "Content-Type");
    pf::OptError writeError;
    std::optional<pf::Data> body = writer(*parameters, &writeError);
    if (!body) {
        pf::log::warning("Kestrane", "cannot write the %s request body: %s", contentType,
                         writeError ? writeError->localizedDescription().c_str() : "no reason");
        // Without a reason from the writer, *error keeps what it held before.
        if (error && writeError)
            *error = writeError;
    }
    serialized.setHTTPBody(std::move(body));
    return serialized;
}
