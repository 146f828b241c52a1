// JSON text from servers and files.
#include <pf/Json.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace pf;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<Value> value = json::parse(text, json::FragmentsAllowed);
    if (!value)
        return 0;
    // What was read is written back, and the written text reads again.
    const std::optional<std::string> written = json::serialize(
        *value, json::WriteFragmentsAllowed | json::SortedKeys | json::PrettyPrinted);
    if (written && !json::parse(*written, json::FragmentsAllowed))
        __builtin_trap();
    return 0;
}
