// URLs typed by a person or sent by servers (redirects): the input is a
// base and a reference, split at the first newline.
#include <pf/URL.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// A URL's text must read back with the same components.
void checkReread(const pf::URL &url)
{
    const std::optional<pf::URL> reread = pf::URL::fromString(url.absoluteString());
    if (!reread || reread->scheme() != url.scheme() || reread->host() != url.host()
        || reread->path() != url.path() || reread->query() != url.query())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using pf::URL;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::size_t newline = text.find('\n');
    const std::string_view first = text.substr(0, newline);
    const std::optional<URL> base = URL::fromString(first);
    if (!base)
        return 0;
    checkReread(*base);
    base->host();
    base->port();
    URL::percentDecode(first);
    if (newline == std::string_view::npos)
        return 0;
    if (const std::optional<URL> resolved = URL::fromString(text.substr(newline + 1), *base))
        checkReread(*resolved);
    return 0;
}
