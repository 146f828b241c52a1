#pragma once

#include <pfui/Color.h>

#include <pf/Observable.h>

#include <optional>
#include <string>

// The index of a statistics cell in the ping screen's grid.
enum class PingStatType {
    min = 0,
    avg = 1,
    max = 2,
    last = 3,
    stdDev = 4,
    lost = 5,
    sent = 6,
    received = 7,
    count = 8,
    wait = 9,
    timeout = 10,
    size = 11,
};

// One statistics cell: its name, the shown number and unit, and a fixed
// background colour. The keys "label", "value", "unit" and
// "backgroundColor" are observable for the grid's bindings.
class PingStat : public pf::Observable
{
public:
    PingStat(std::optional<std::string> label, std::optional<std::string> value,
             std::optional<std::string> unit);

    pfui::Color backgroundColor() const { return m_backgroundColor; }
    const std::optional<std::string> &label() const { return m_label; }
    void setLabel(std::optional<std::string> label);
    const std::optional<std::string> &value() const { return m_value; }
    // Tells the bindings only when the text changes.
    void setValue(std::optional<std::string> value);
    const std::optional<std::string> &unit() const { return m_unit; }
    void setUnit(std::optional<std::string> unit);

private:
    const pfui::Color m_backgroundColor = pfui::Color::red();
    std::optional<std::string> m_label;
    std::optional<std::string> m_value;
    std::optional<std::string> m_unit;
};
