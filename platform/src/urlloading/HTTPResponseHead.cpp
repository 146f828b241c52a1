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
    m_positions.clear();
    m_lastField.reset();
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
    if ((raw.front() == ' ' || raw.front() == '\t') && m_lastField) {
        m_fields.extendValue(*m_lastField, " ", line);
        return Line::Field;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Line::Other;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    const auto [at, isNew] = m_positions.try_emplace(str::asciiLower(name), m_fields.size());
    if (isNew)
        m_fields.appendNew(name, value);
    else
        m_fields.extendValue(at->second, ", ", value);
    m_lastField = at->second;
    return Line::Field;
}

bool HTTPResponseHead::contentLengthsDisagree() const
{
    const auto lengths = m_fields.value("Content-Length");
    if (!lengths)
        return false;
    const std::string_view all = *lengths;
    const std::string_view first = trimmed(all.substr(0, all.find(',')));
    for (std::size_t at = 0; at != std::string_view::npos;) {
        const std::size_t comma = all.find(',', at);
        if (trimmed(all.substr(at, comma - at)) != first)
            return true;
        at = comma == std::string_view::npos ? comma : comma + 1;
    }
    return false;
}

} // namespace pf
