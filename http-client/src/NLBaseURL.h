#pragma once

#include <pf/URL.h>

#include <optional>

// A manager's base URL with a final slash on a non-empty path, so that
// relative request paths resolve below it rather than beside its last
// segment. Query and fragment stay where they were.
std::optional<pf::URL> NLBaseURLWithFinalSlash(std::optional<pf::URL> url);
