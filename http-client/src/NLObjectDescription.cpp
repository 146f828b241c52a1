/*
 * Turns a pf::Value into text by a switch on its type, with helpers for reals, data and dates,
 * while arrays and dictionaries recurse through NLDescription. Each container indents the finished
 * text of its items, so nesting depth never has to be passed down. No state is kept between calls.
 */
#include "NLObjectDescription.h"

#include <pf/Strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

std::string realDescription(double value)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Gives the shortest text that reads back as the same double, whatever the locale: 100000.0
    // becomes "1e+05". No terminating zero is written, so the string must end at result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string dataDescription(const pf::Data &data)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "<";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A space goes before every fifth, ninth and later such byte: 01 02 03 04 05 gives
        // "<01020304 05>".
        if (i > 0 && i % 4 == 0)
            text += ' ';
        text += kHex[data[i] >> 4];
        text += kHex[data[i] & 0xF];
    }
    return text + ">";
}

// The calendar's range: 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC.
constexpr double kFirstDescribedSecond = -62135596800.0;
constexpr double kLastDescribedSecond = 253402300799.0;

// A date from a peer may lie far outside time_t; it is clamped to the
// calendar's range before any conversion.
std::string dateDescription(const pf::Date &date)
{
    const double since1970 = date.timeIntervalSince1970();
    // NaN would pass through std::clamp, and casting it to an integer is undefined.
    if (std::isnan(since1970))
        return "nan";
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, which is
    // 23:59:59 on 1969-12-31.
    const double clamped
        = std::clamp(std::floor(since1970), kFirstDescribedSecond, kLastDescribedSecond);
    const auto seconds = static_cast<std::time_t>(clamped);
    std::tm utc {};
    if (!gmtime_r(&seconds, &utc))
        return realDescription(since1970);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d +0000", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

// Shifts each line but the first, which the caller places itself.
std::string indented(const std::string &text)
{
    return pf::str::replaceAll(text, "\n", "\n    ");
}

} // namespace

std::string NLDescription(const pf::Value &value)
{
    switch (value.type()) {
    case pf::Value::Type::Null:
        return "<null>";
    case pf::Value::Type::Bool:
        return *value.boolIf() ? "1" : "0";
    case pf::Value::Type::Integer:
        return std::to_string(*value.integerIf());
    case pf::Value::Type::Real:
        return realDescription(*value.realIf());
    case pf::Value::Type::String:
        return *value.stringIf();
    case pf::Value::Type::Data:
        return dataDescription(*value.dataIf());
    case pf::Value::Type::Date:
        return dateDescription(*value.dateIf());
    case pf::Value::Type::Array: {
        std::string text = "(";
        const pf::Array &items = *value.arrayIf();
        // The separator precedes the item, so no comma trails; an empty array gives "(" and ")" on
        // two lines.
        for (std::size_t i = 0; i < items.size(); ++i)
            text += (i ? ",\n    " : "\n    ") + indented(NLDescription(items[i]));
        return text + "\n)";
    }
    case pf::Value::Type::Dictionary: {
        std::string text = "{";
        for (const auto &[key, item] : *value.dictionaryIf())
            text += "\n    " + key + " = " + indented(NLDescription(item)) + ";";
        return text + "\n}";
    }
    }
    return {};
}
