/*
 * Holds the basic facts about a response and derives a file name and a printable summary from
 * them.
 */
#include "pf/URLResponse.h"

namespace pf {

URLResponse::URLResponse(std::optional<URL> url, str::OptString mimeType,
                         std::int64_t expectedContentLength, str::OptString textEncodingName)
    : m_url(std::move(url))
    , m_mimeType(std::move(mimeType))
    , m_expectedContentLength(expectedContentLength)
    , m_textEncodingName(std::move(textEncodingName))
{ }

URLResponse::~URLResponse() = default;

std::string URLResponse::suggestedFilename() const
{
    // Takes the text after the last slash, then decodes it: a path of "/docs/a%20b.txt" gives "a
    // b.txt". A path ending in a slash leaves an empty name, which, like a failed decode or an
    // absent URL, ends in "Unknown".
    if (m_url) {
        const std::string &path = m_url->path();
        const auto slash = path.find_last_of('/');
        std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
        if (auto decoded = URL::percentDecode(last); decoded && !decoded->empty())
            return *decoded;
    }
    return "Unknown";
}

std::string URLResponse::description() const
{
    return "<URLResponse: " + (m_url ? m_url->absoluteString() : std::string("(null)"))
        + ", MIME type: " + m_mimeType.value_or("(null)")
        + ", expected length: " + std::to_string(m_expectedContentLength) + ">";
}

} // namespace pf
