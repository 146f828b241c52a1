#include <Corvane/PingResponse.h>

#include <pf/Date.h>

namespace {
std::any textValue(const std::optional<std::string> &text)
{
    return text ? std::any(*text) : std::any();
}
} // namespace

PingResponse::PingResponse(std::optional<std::string> label, std::optional<std::string> value)
    : m_label(std::move(label))
    , m_value(std::move(value))
    , m_receiptDate(pf::Date::now().timeIntervalSinceReferenceDate())
{
    setValueGetter("label", [this] { return textValue(m_label); });
    setValueGetter("value", [this] { return textValue(m_value); });
    setValueGetter("color", [this] { return std::any(m_color); });
    setValueGetter("interval", [this] { return std::any(m_interval); });
    setValueGetter("number", [this] { return std::any(m_number); });
    setValueGetter("receiptDate", [this] { return std::any(m_receiptDate); });
}

void PingResponse::setLabel(std::optional<std::string> label)
{
    willChangeValueForKey("label");
    m_label = std::move(label);
    didChangeValueForKey("label");
}

void PingResponse::setValue(std::optional<std::string> value)
{
    willChangeValueForKey("value");
    m_value = std::move(value);
    didChangeValueForKey("value");
}

void PingResponse::setColor(const pfui::Color &color)
{
    if (color == m_color)
        return;
    willChangeValueForKey("color");
    m_color = color;
    didChangeValueForKey("color");
}

void PingResponse::setInterval(double interval)
{
    willChangeValueForKey("interval");
    m_interval = interval;
    didChangeValueForKey("interval");
}

void PingResponse::setNumber(std::int64_t number)
{
    willChangeValueForKey("number");
    m_number = number;
    didChangeValueForKey("number");
}

void PingResponse::setReceiptDate(double date)
{
    willChangeValueForKey("receiptDate");
    m_receiptDate = date;
    didChangeValueForKey("receiptDate");
}
