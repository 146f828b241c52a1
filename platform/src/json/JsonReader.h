#pragma once

#include "pf/Error.h"
#include "pf/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace pf::json {

// Turns JSON text into a Value. The parser itself is nlohmann's event
// parser; this class builds the Value tree from its events, applies the
// reading options and turns every failure into an Error.
class JsonReader
{
public:
    explicit JsonReader(unsigned options);

    std::optional<Value> read(std::string_view bytes, OptError *error) const;

private:
    // The input as UTF-8 without a byte-order mark, or nullopt with a
    // reason when it is UTF-16 or UTF-32 that does not decode.
    static std::optional<std::string> toUtf8(std::string_view bytes, std::string *reason);

    unsigned m_options;
};

// The error every reading failure is reported with; `detail` says what went
// wrong and where.
Error corruptJsonError(const std::string &detail, std::optional<std::size_t> offset = {});

} // namespace pf::json
