// Output of the dig tool, as a server's answers shape it.
#include <Kestrane/DigParser.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const DigParser parser;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    parser.parse(text);
    // The section readers are public too and take any text.
    parser.parseSection(text);
    parser.parseQuerySection(text);
    parser.parseHeader(text);
    parser.parseFooter(text);
    return 0;
}
