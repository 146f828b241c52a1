#pragma once

#include <pf/Value.h>

#include <string>

// One choice of a ping option: the label of its segment, the number handed
// to the engine (an integer or a double, as the option takes it), and
// whether it is the option's default.
class PingOptionValue
{
public:
    PingOptionValue(std::string label, pf::Value value, bool isDefault);

    const std::string &label() const { return m_label; }
    const pf::Value &value() const { return m_value; }
    bool isDefault() const { return m_isDefault; }

    // The number's decimal text, as the user defaults read numbers back:
    // digits with a minus sign for integers, the shortest form for doubles
    // with no point when whole (1.0 gives "1", -1.0 "-1", 0.2 "0.2").
    static std::string numberText(const pf::Value &number);

private:
    std::string m_label;
    pf::Value m_value;
    bool m_isDefault;
};
