/*
 * Cuts the URL text at the first "?" or "#" and puts the slash between the halves, so "/v1?x=1"
 * becomes "/v1/?x=1"; if the new text does not parse, the URL comes back unchanged.
 */
#include "NLBaseURL.h"

std::optional<pf::URL> NLBaseURLWithFinalSlash(std::optional<pf::URL> url)
{
    if (!url || url->path().empty())
        return url;
    const std::string &text = url->absoluteString();
    const auto end = text.find_first_of("?#");
    const std::string beforeQuery = text.substr(0, end);
    if (beforeQuery.ends_with("/"))
        return url;
    const std::string rest = end == std::string::npos ? std::string() : text.substr(end);
    if (auto slashed = pf::URL::fromString(beforeQuery + "/" + rest))
        return slashed;
    return url;
}
