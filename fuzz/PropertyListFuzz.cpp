// Property lists in either format, as files on disk hold them.
#include <pf/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace pf;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::optional<Value> value = plist::parse(bytes);
    if (!value)
        return 0;
    // Whatever was written must read back: otherwise a save would be lost.
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        const std::optional<Data> written = plist::serialize(*value, format);
        if (written && !plist::parse(*written))
            __builtin_trap();
    }
    return 0;
}
