#pragma once

#include <pf/Error.h>
#include <pf/URLRequest.h>
#include <pf/URLResponse.h>
#include <pf/Value.h>

#include <memory>
#include <optional>

// Archive forms of the URL loading values that the operations keep: plain
// dictionaries keyed by the values' property names.
namespace nl::coding {

pf::Value valueFromRequest(const pf::URLRequest &request);
std::optional<pf::URLRequest> requestFromValue(const pf::Value &value);

pf::Value valueFromResponse(const std::shared_ptr<const pf::URLResponse> &response);
std::shared_ptr<const pf::URLResponse> responseFromValue(const pf::Value &value);

pf::Value valueFromError(const pf::Error &error);
pf::OptError errorFromValue(const pf::Value &value);

} // namespace nl::coding
