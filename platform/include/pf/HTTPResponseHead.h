#pragma once

#include "pf/HTTPHeaderFields.h"
#include "pf/PlatformExport.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pf {

// The head of an HTTP response, read one line at a time as it comes off the
// wire (libcurl's header callback hands over one line per call, line end
// included). A status line starts a new head, so after interim and redirect
// responses the head is the latest one's. Folded continuation lines join the
// field before them; a field sent twice is joined with ", ".
class PF_EXPORT HTTPResponseHead
{
public:
    enum class Line { Status, Field, End, Other };

    Line addLine(std::string_view line);
    void clear();

    // 0 before a status line.
    int statusCode() const { return m_status; }
    // "HTTP/1.1" or "HTTP/2".
    const std::string &httpVersion() const { return m_httpVersion; }
    const HTTPHeaderFields &fields() const { return m_fields; }
    // The fields, moved out: lines that follow (a body's trailers) start a
    // set of their own.
    HTTPHeaderFields takeFields();
    // The Content-Length values (the field sent more than once, or a list
    // in one) are not all the same: where the body ends is then unknown.
    bool contentLengthsDisagree() const;

    // The text without leading and trailing blanks, tabs and line ends.
    static std::string_view trimmed(std::string_view text);

private:
    int m_status = 0;
    std::string m_httpVersion;
    HTTPHeaderFields m_fields;
    // The position in m_fields of a field named so (any case); npos when
    // there is none.
    std::size_t positionOf(std::string_view name) const;

    // Heads of a few fields are looked through; from this many on, the
    // names are indexed.
    static constexpr std::size_t kIndexedFrom = 8;
    // Where each field (by its name in lower case) is in m_fields, once the
    // head has kIndexedFrom fields, and the field a folded line continues:
    // every line then costs the same, however many came before it.
    std::unordered_map<std::string, std::size_t> m_positions;
    std::optional<std::size_t> m_lastField;
};

} // namespace pf
