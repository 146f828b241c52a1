/*
 * Keeps header fields as an ordered list of name and value pairs and looks names up by a linear
 * scan that ignores ASCII case. Setting, adding and removing go through that scan and act on the
 * first match, so they keep one entry per name. Appending and extending by position skip it, for
 * callers that already know where a field is.
 */
#include "pf/HTTPHeaderFields.h"

#include <algorithm>

namespace pf {

HTTPHeaderFields::HTTPHeaderFields(std::initializer_list<Field> fields)
{
    for (const auto &[name, value] : fields)
        set(name, value);
}

bool HTTPHeaderFields::namesEqual(std::string_view a, std::string_view b)
{
    // Folds only A to Z, whatever the locale: "ETag" equals "etag", while bytes outside that range
    // must match exactly.
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::vector<HTTPHeaderFields::Field>::iterator HTTPHeaderFields::find(std::string_view name)
{
    return std::find_if(m_fields.begin(), m_fields.end(),
                        [&](const Field &f) { return namesEqual(f.first, name); });
}

std::vector<HTTPHeaderFields::Field>::const_iterator
HTTPHeaderFields::find(std::string_view name) const
{
    return std::find_if(m_fields.begin(), m_fields.end(),
                        [&](const Field &f) { return namesEqual(f.first, name); });
}

str::OptString HTTPHeaderFields::value(std::string_view name) const
{
    auto it = find(name);
    if (it == m_fields.end())
        return std::nullopt;
    return it->second;
}

bool HTTPHeaderFields::contains(std::string_view name) const
{
    return find(name) != m_fields.end();
}

void HTTPHeaderFields::set(std::string_view name, str::OptString value)
{
    auto it = find(name);
    // No value means removal; an empty string is still a value and stays as a field.
    if (!value) {
        if (it != m_fields.end())
            m_fields.erase(it);
        return;
    }
    // A replaced field keeps its place in the order and the spelling of its first name.
    if (it != m_fields.end())
        it->second = std::move(*value);
    else
        m_fields.emplace_back(std::string(name), std::move(*value));
}

void HTTPHeaderFields::add(std::string_view name, std::string_view value)
{
    auto it = find(name);
    if (it == m_fields.end()) {
        m_fields.emplace_back(std::string(name), std::string(value));
        return;
    }
    it->second += ", ";
    it->second += value;
}

void HTTPHeaderFields::appendNew(std::string_view name, std::string_view value)
{
    m_fields.emplace_back(std::string(name), std::string(value));
}

void HTTPHeaderFields::extendValue(std::size_t position, std::string_view separator,
                                   std::string_view text)
{
    // at() throws std::out_of_range for a position past the end.
    std::string &value = m_fields.at(position).second;
    value += separator;
    value += text;
}

bool HTTPHeaderFields::remove(std::string_view name)
{
    auto it = find(name);
    if (it == m_fields.end())
        return false;
    m_fields.erase(it);
    return true;
}

bool HTTPHeaderFields::operator==(const HTTPHeaderFields &other) const
{
    // Order and name case don't matter, values must match exactly. With equal sizes and distinct
    // names, checking one direction is enough.
    if (size() != other.size())
        return false;
    return std::all_of(m_fields.begin(), m_fields.end(), [&](const Field &f) {
        auto theirs = other.value(f.first);
        return theirs && *theirs == f.second;
    });
}

} // namespace pf
