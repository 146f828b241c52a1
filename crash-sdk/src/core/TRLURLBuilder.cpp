/*
 * Builds a URL as plain text, piece by piece, and parses it only at the end. Components are
 * appended either as they stand or percent-encoded, and a count of query parameters decides the
 * next separator.
 */
#include "Trellis/TRLURLBuilder.h"

#include "pf/Json.h"
#include "pf/Strings.h"

namespace {

// A value's text for a query: numbers as the platform's number objects
// print them.
std::string textOf(const pf::Value &value)
{
    switch (value.type()) {
    case pf::Value::Type::String:
        return *value.stringIf();
    case pf::Value::Type::Bool:
        return *value.boolIf() ? "1" : "0";
    case pf::Value::Type::Integer:
        return std::to_string(*value.integerIf());
    case pf::Value::Type::Real: {
        // The shortest text that reads back as the same number, with a
        // decimal point whatever the user's locale.
        std::string text;
        // For 0.1, 15 digits suffice and give "0.1". The sum 0.1 + 0.2 needs 17, giving
        // "0.30000000000000004". Seventeen digits are enough for every finite double.
        for (int precision = 15; precision <= 17; ++precision) {
            text = pf::str::format("%.*g", precision, *value.realIf());
            if (pf::str::doubleValue(text) == *value.realIf())
                break;
        }
        return text;
    }
    default:
        return pf::json::serialize(value).value_or("");
    }
}

} // namespace

TRLURLBuilder TRLURLBuilder::URL(std::string base)
{
    TRLURLBuilder builder;
    builder.m_urlString = std::move(base);
    return builder;
}

void TRLURLBuilder::appendComponent(std::string_view component)
{
    m_urlString.append(component);
}

std::string TRLURLBuilder::escapeString(std::string_view text)
{
    return pf::URL::percentEncode(text, pf::URL::kUnreservedCharacters);
}

void TRLURLBuilder::escapeAndAppendComponent(std::string_view component)
{
    m_urlString.append(escapeString(component));
}

void TRLURLBuilder::appendValue(const std::optional<pf::Value> &value, std::string_view name)
{
    if (!value)
        return;
    // Values true for a and "x y" for b give "?a=1&b=x%20y". A skipped empty value leaves the
    // count alone, so the next one still gets the "?". Names are appended unescaped.
    m_urlString.append(m_queryParams == 0 ? "?" : "&");
    ++m_queryParams;
    m_urlString.append(name);
    m_urlString.append("=");
    m_urlString.append(escapeString(textOf(*value)));
}

std::optional<pf::URL> TRLURLBuilder::URL() const
{
    return pf::URL::fromString(m_urlString);
}
