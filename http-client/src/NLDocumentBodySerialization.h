#pragma once

#include <Kestrane/NLHTTPRequestSerializer.h>

#include <functional>

// The document writer of a body serializer: the body bytes for the
// parameters, or nullopt with the reason in *error.
using NLDocumentWriter
    = std::function<std::optional<pf::Data>(const pf::Value &parameters, pf::OptError *error)>;

// The shared road of the JSON and property-list request serializers: URI
// methods go through the form serializer; other methods get the default
// headers the request lacks and, when there are parameters, the written
// document as body and contentType unless the request names its own type.
// A writer failure returns the request without body and the error.
std::optional<pf::URLRequest>
NLSerializeRequestWithDocument(const NLHTTPRequestSerializer &serializer,
                               const pf::URLRequest &request,
                               const std::optional<pf::Value> &parameters, pf::OptError *error,
                               const char *contentType, const NLDocumentWriter &writer);
