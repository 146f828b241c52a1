/*
 * Offers JSON parsing and writing as free functions over text or bytes, handing the work to a
 * JsonReader or JsonWriter made for the call. Failure gives an empty optional, with details
 * through the error pointer.
 */
#include "pf/Json.h"

#include "JsonReader.h"
#include "JsonWriter.h"

namespace pf::json {

std::optional<Value> parse(std::string_view text, unsigned readingOptions, OptError *error)
{
    return JsonReader(readingOptions).read(text, error);
}

std::optional<Value> parse(const Data &bytes, unsigned readingOptions, OptError *error)
{
    // A view, not a copy: the bytes need only outlive the call.
    const std::string_view text(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return parse(text, readingOptions, error);
}

std::optional<std::string> serialize(const Value &value, unsigned writingOptions, OptError *error)
{
    return JsonWriter(writingOptions).write(value, error);
}

std::optional<Data> serializeToData(const Value &value, unsigned writingOptions, OptError *error)
{
    auto text = serialize(value, writingOptions, error);
    if (!text)
        return std::nullopt;
    return dataFromString(*text);
}

bool isValidJsonObject(const Value &value, unsigned writingOptions)
{
    // Validity is tested by writing the value out in full, so this costs as much as serializing.
    return serialize(value, writingOptions).has_value();
}

} // namespace pf::json
