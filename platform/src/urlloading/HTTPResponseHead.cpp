/*
 * Builds a response head from raw lines handed over one at a time. A status line starts afresh, so
 * after several heads in a row only the last one's fields remain. Repeated names are joined into
 * one field, found by scanning while there are few fields and through an index of lowercased names
 * once there are more.
 */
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

HTTPHeaderFields HTTPResponseHead::takeFields()
{
    // The index and the last position refer to the fields that leave, so they go too; status and
    // version stay readable.
    HTTPHeaderFields taken = std::move(m_fields);
    m_fields = {};
    m_positions.clear();
    m_lastField.reset();
    return taken;
}

HTTPResponseHead::Line HTTPResponseHead::addLine(std::string_view raw)
{
    const std::string_view line = trimmed(raw);
    if (line.starts_with("HTTP/")) {
        clear();
        const auto space = line.find(' ');
        m_httpVersion = std::string(line.substr(0, space));
        // "HTTP/1.1 200 OK" splits at the first space into "HTTP/1.1" and "200 OK"; with no space
        // the whole line is the version and the status is 0.
        m_status = space == std::string_view::npos ? 0 : str::intValue(line.substr(space + 1));
        return Line::Status;
    }
    if (line.empty())
        return Line::End;
    // A folded line continues the field before it: "X: a" followed by " b" gives "a b". The line
    // is not empty here, so raw.front() is valid.
    if ((raw.front() == ' ' || raw.front() == '\t') && m_lastField) {
        m_fields.extendValue(*m_lastField, " ", line);
        return Line::Field;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return Line::Other;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    std::size_t at = positionOf(name);
    if (at != std::string_view::npos) {
        m_fields.extendValue(at, ", ", value);
    } else {
        at = m_fields.size();
        m_fields.appendNew(name, value);
        // An empty index means it isn't built yet. Reaching kIndexedFrom fields indexes them all
        // at once; later ones are entered singly. Positions hold because fields are only appended
        // or extended here.
        if (!m_positions.empty()) {
            m_positions.emplace(str::asciiLower(name), at);
        } else if (m_fields.size() == kIndexedFrom) {
            std::size_t position = 0;
            for (const auto &field : m_fields)
                m_positions.emplace(str::asciiLower(field.first), position++);
        }
    }
    m_lastField = at;
    return Line::Field;
}

std::size_t HTTPResponseHead::positionOf(std::string_view name) const
{
    if (!m_positions.empty()) {
        const auto it = m_positions.find(str::asciiLower(name));
        return it == m_positions.end() ? std::string_view::npos : it->second;
    }
    std::size_t position = 0;
    for (const auto &field : m_fields) {
        if (HTTPHeaderFields::namesEqual(field.first, name))
            return position;
        ++position;
    }
    return std::string_view::npos;
}

bool HTTPResponseHead::contentLengthsDisagree() const
{
    const auto lengths = m_fields.value("Content-Length");
    if (!lengths)
        return false;
    const std::string_view all = *lengths;
    const std::string_view first = trimmed(all.substr(0, all.find(',')));
    // Compares each comma-separated part with the first as text: "5, 5" agrees, "5, 6" and "5, 05"
    // do not. In the last part comma is npos, and substr() cuts the oversized count to what is
    // left.
    for (std::size_t at = 0; at != std::string_view::npos;) {
        const std::size_t comma = all.find(',', at);
        if (trimmed(all.substr(at, comma - at)) != first)
            return true;
        at = comma == std::string_view::npos ? comma : comma + 1;
    }
    return false;
}

} // namespace pf
