// Crash record files as a crash may leave them: cut off anywhere, or
// damaged on disk. Reading must skip what does not parse and keep the rest;
// hex-encoded strings in them decode to at most half their length.
#include "Faultline/FLTFile.h"
#include "FuzzScratch.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void decodeStrings(const nlohmann::json &value, int depth = 0)
{
    // Nesting deep enough to exhaust the stack says nothing here.
    if (depth > 256)
        return;
    if (value.is_string()) {
        const auto &text = value.get_ref<const std::string &>();
        if (FLTFileHexDecodeString(text).size() > text.size() / 2)
            __builtin_trap();
    } else if (value.is_structured()) {
        for (const auto &item : value)
            decodeStrings(item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = fuzz::scratchDirectory() + "/fuzz.clsrecord";
    fuzz::writeInput(path, data, size);
    const auto sections = FLTFileReadSections(path.c_str(), false);
    if (!sections)
        __builtin_trap();
    for (const auto &section : *sections)
        decodeStrings(section);
    FLTFileReadSections(path.c_str(), false, [](const nlohmann::json &section) {
        return section.is_object() ? std::optional<nlohmann::json>(section) : std::nullopt;
    });
    return 0;
}
