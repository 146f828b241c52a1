#pragma once

#include <pfui/Color.h>

#include <pf/Observable.h>

#include <cstdint>
#include <optional>
#include <string>

// One row of the ping screen's response table: its text ("#3 from
// 192.0.2.1"), its time text or error word, its colour, the round-trip time
// in milliseconds (infinite for an error row), the reply's number and the
// moment the row was made (seconds since 1 January 2001 UTC), by which the
// table sorts. Every field is observable by its name.
class PingResponse : public pf::Observable
{
public:
    PingResponse(std::optional<std::string> label, std::optional<std::string> value);

    const std::optional<std::string> &label() const { return m_label; }
    void setLabel(std::optional<std::string> label);
    const std::optional<std::string> &value() const { return m_value; }
    void setValue(std::optional<std::string> value);
    pfui::Color color() const { return m_color; }
    void setColor(const pfui::Color &color);
    double interval() const { return m_interval; }
    void setInterval(double interval);
    std::int64_t number() const { return m_number; }
    void setNumber(std::int64_t number);
    double receiptDate() const { return m_receiptDate; }
    void setReceiptDate(double date);

private:
    static const ValueReaders &readers();

    std::optional<std::string> m_label;
    std::optional<std::string> m_value;
    pfui::Color m_color = pfui::Color::white();
    double m_interval = 0.0;
    std::int64_t m_number = 0;
    double m_receiptDate;
};
