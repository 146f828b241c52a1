#pragma once

#include <string>

// One choice of a dig option: the pop-up's label and the text handed to dig
// (a record type, a server address, a class) or a keyword ("custom").
// Values are equal when their value texts are.
class DigOptionValue
{
public:
    DigOptionValue(std::string label, std::string value, bool isDefault);
    virtual ~DigOptionValue() = default;

    const std::string &label() const { return m_label; }
    const std::string &value() const { return m_value; }
    bool isDefault() const { return m_isDefault; }

    virtual bool isEqual(const DigOptionValue *other) const;

private:
    std::string m_label;
    std::string m_value;
    bool m_isDefault;
};
