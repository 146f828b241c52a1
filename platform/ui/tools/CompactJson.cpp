// Build step: drops the whitespace between the tokens of a JSON file, so
// that the text the programs parse at every start is the tokens alone (the
// interface files are nearly two thirds indentation). Strings are copied
// byte for byte, escapes included; nothing else changes, so the file reads
// to the same values in the same order. A file whose strings do not end
// fails the build instead of going in cut.
//
//   corvane_compact_json <input.json> <output.json>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

bool isJsonWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The text without whitespace outside strings; nullopt when a string is
// left open at the end.
std::optional<std::string> compact(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            out.push_back(c);
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (!isJsonWhitespace(c)) {
            out.push_back(c);
            inString = c == '"';
        }
    }
    if (inString)
        return std::nullopt;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane_compact_json <input.json> <output.json>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane_compact_json: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto compacted = compact(text);
    if (!compacted) {
        std::fprintf(stderr, "corvane_compact_json: %s: a string does not end\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << *compacted;
    out.close();
    if (!out) {
        std::fprintf(stderr, "corvane_compact_json: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
