#pragma once

#include <Kestrane/KestraneExport.h>

#include <pf/Value.h>

#include <string>

// One flattened parameter: a field such as "user[name]" and its leaf value.
// A null value means the field stands alone, with no "=".
class KESTRANE_EXPORT NLQueryStringPair
{
public:
    NLQueryStringPair() = default;
    NLQueryStringPair(pf::Value field, pf::Value value);

    const pf::Value &field() const { return m_field; }
    void setField(pf::Value field) { m_field = std::move(field); }
    const pf::Value &value() const { return m_value; }
    void setValue(pf::Value value) { m_value = std::move(value); }

    // "field=value" with both percent-escaped; the escaped field alone when
    // the value is null.
    std::string URLEncodedStringValue() const;

    bool operator==(const NLQueryStringPair &other) const = default;

private:
    pf::Value m_field;
    pf::Value m_value;
};
