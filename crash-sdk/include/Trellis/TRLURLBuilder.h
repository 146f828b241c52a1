#pragma once

#include "pf/URL.h"
#include "pf/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// Builds an endpoint URL from a base, path pieces and query parameters.
// Escaping keeps only RFC 3986's unreserved characters (letters, digits,
// "-", ".", "_", "~"); everything else, UTF-8 encoded, is percent-escaped,
// so a value can never add a parameter or a path piece of its own.
class TRLURLBuilder
{
public:
    // A builder whose text starts with the base, unchanged.
    static TRLURLBuilder URL(std::string base);

    const std::string &URLString() const { return m_urlString; }
    std::uint64_t queryParams() const { return m_queryParams; }

    void appendComponent(std::string_view component);
    static std::string escapeString(std::string_view text);
    void escapeAndAppendComponent(std::string_view component);
    // Nothing for no value; else "?" or "&", the name unescaped, "=" and the
    // escaped value (a string as it is, any other value as its text).
    void appendValue(const std::optional<pf::Value> &value, std::string_view name);

    // nullopt when the text is no valid URL.
    std::optional<pf::URL> URL() const;

private:
    std::string m_urlString;
    std::uint64_t m_queryParams = 0;
};
