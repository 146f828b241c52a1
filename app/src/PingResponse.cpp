/*
 * Holds one row of ping output and lets observers follow its fields by name. Readers look a field
 * up by key in a table shared by the rows, and the setters announce each change under the same key
 * before and after writing it. A key therefore has to be spelled alike in the table and in its
 * setter.
 */
#include <Corvane/PingResponse.h>

#include <pf/Date.h>

namespace {
// A missing text becomes an empty any, not one holding an empty optional, so a reader can simply
// ask whether there is a value.
std::any textValue(const std::optional<std::string> &text)
{
    return text ? std::any(*text) : std::any();
}

const PingResponse &row(const pf::Observable &object)
{
    // The cast is unchecked: the table may be installed only on a PingResponse, as the constructor
    // does.
    return static_cast<const PingResponse &>(object);
}
} // namespace

// One table for every row: a long run makes thousands of them.
const pf::Observable::ValueReaders &PingResponse::readers()
{
    // Initialised at the first use and then only read, so a new row adds no table of its own.
    static const ValueReaders table = {
        {"label",
         [](const Observable &o) {
             return textValue(row(o).label());
         }},
        {"value",
         [](const Observable &o) {
             return textValue(row(o).value());
         }},
        {"color",
         [](const Observable &o) {
             return std::any(row(o).color());
         }},
        {"interval",
         [](const Observable &o) {
             return std::any(row(o).interval());
         }},
        {"number",
         [](const Observable &o) {
             return std::any(row(o).number());
         }},
        {"receiptDate",
         [](const Observable &o) {
             return std::any(row(o).receiptDate());
         }},
    };
    return table;
}

PingResponse::PingResponse(std::optional<std::string> label, std::optional<std::string> value)
    : m_label(std::move(label))
    , m_value(std::move(value))
    , m_receiptDate(pf::Date::now().timeIntervalSinceReferenceDate())
{
    setValueReaders(readers());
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
