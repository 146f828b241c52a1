#pragma once

#include "pf/PlatformExport.h"
#include "pf/Strings.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pf {

// HTTP header fields: names compare case-insensitively (ASCII), the order in
// which fields were first set is kept, and a field set again keeps its place
// and the spelling it was first given.
class PF_EXPORT HTTPHeaderFields
{
public:
    using Field = std::pair<std::string, std::string>;

    HTTPHeaderFields() = default;
    HTTPHeaderFields(std::initializer_list<Field> fields);

    // The value of the field, or nullopt when it is not set.
    str::OptString value(std::string_view name) const;
    bool contains(std::string_view name) const;
    // Sets (or, with nullopt, removes) the field.
    void set(std::string_view name, str::OptString value);
    // Appends to an existing value, joined with ", "; sets the field when it
    // is not there yet.
    void add(std::string_view name, std::string_view value);
    bool remove(std::string_view name);
    // For a reader that keeps its own index of the names, so that a field
    // costs no search among the others (a response head of thousands of
    // fields): appends a field the caller knows is not there yet, and
    // extends the value of the field at `position` (in iteration order)
    // with the separator and the text.
    void appendNew(std::string_view name, std::string_view value);
    void extendValue(std::size_t position, std::string_view separator, std::string_view text);

    std::size_t size() const { return m_fields.size(); }
    bool empty() const { return m_fields.empty(); }
    auto begin() const { return m_fields.begin(); }
    auto end() const { return m_fields.end(); }

    // Equal when they hold the same names (in any case and order) with the
    // same values.
    bool operator==(const HTTPHeaderFields &other) const;

    static bool namesEqual(std::string_view a, std::string_view b);

private:
    std::vector<Field>::iterator find(std::string_view name);
    std::vector<Field>::const_iterator find(std::string_view name) const;

    std::vector<Field> m_fields;
};

} // namespace pf
