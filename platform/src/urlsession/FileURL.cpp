/*
 * Turns paths into percent-encoded file URLs and back.
 */
#include "pf/FileURL.h"

#include "pf/Strings.h"

namespace pf {

URL fileURLWithPath(const std::string &path)
{
    const std::string encoded = URL::percentEncode(path, URL::kPathAllowedCharacters);
    if (auto url = URL::fromString("file://" + encoded))
        return *url;
    // A path that yields no valid URL gives the root's, so callers have no failure to handle.
    return *URL::fromString("file:///");
}

std::optional<std::string> filePathOfURL(const URL &url)
{
    if (str::toLower(url.scheme().value_or("")) != "file")
        return std::nullopt;
    return URL::percentDecode(url.path());
}

} // namespace pf
