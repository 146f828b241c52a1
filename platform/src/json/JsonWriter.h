#pragma once

#include "pf/Error.h"
#include "pf/Value.h"

#include <optional>
#include <string>

namespace pf::json {

// Writes a Value as JSON text with the writing options of pf::json.
class JsonWriter
{
public:
    explicit JsonWriter(unsigned options);

    std::optional<std::string> write(const Value &value, OptError *error);

private:
    bool writeValue(const Value &value, int depth);
    bool writeArray(const Array &array, int depth);
    bool writeDictionary(const Dictionary &dictionary, int depth);
    bool writeString(const std::string &text);
    bool writeReal(double value);
    void newLine(int depth);
    bool fail(std::string reason);

    unsigned m_options;
    std::string m_out;
    std::string m_failure;
};

} // namespace pf::json
