#include "pf/HTTPResponseHead.h"

namespace pf {

std::string_view HTTPResponseHead::trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty()
           && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'
               || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

void HTTPResponseHead::clear()
{
    m_status = 0;
    m_httpVersion.clear();
    m_fields = {};
    m_lastName.clear();
}

HTTPResponseHead::Line HTTPResponseHead::addLine(std::string_view raw)
{
    const std::string_view line = trimmed(raw);
    if (line.starts_with("HTTP/")) {
        clear();
        const auto space = line.find(' ');
        m_httpVersion = std::string(line.substr(0, space));
        m_status = space == std::string_view::npos ? 0 : str::intValue(line.substr(space + 1));
        return Line::Status;
    }
    if (line.empty())
        return Line::End;
    if ((raw.front() == ' ' || raw.front() == '\t') && !m_lastName.empty()) {
        const auto value = m_fields.value(m_lastName).value_or("");
        m_fields.set(m_lastName, value + " " + std::string(line));
        return Line::Field;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Line::Other;
    m_lastName = std::string(trimmed(line.substr(0, colon)));
    m_fields.add(m_lastName, trimmed(line.substr(colon + 1)));
    return Line::Field;
}

} // namespace pf
