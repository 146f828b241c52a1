/*
 * Holds the texts and background colour of one statistics cell and offers them by key. The
 * constructor registers a getter per key, and the setters wrap their change in will/did
 * notifications so that observers of the key can follow it.
 */
#include <Corvane/PingStat.h>

namespace {
// An absent text becomes an empty any, so a reader can tell it from an empty string.
std::any textValue(const std::optional<std::string> &text)
{
    return text ? std::any(*text) : std::any();
}
} // namespace

PingStat::PingStat(std::optional<std::string> label, std::optional<std::string> value,
                   std::optional<std::string> unit)
    : m_label(std::move(label)), m_value(std::move(value)), m_unit(std::move(unit))
{
    setValueGetter("label", [this] { return textValue(m_label); });
    setValueGetter("value", [this] { return textValue(m_value); });
    setValueGetter("unit", [this] { return textValue(m_unit); });
    setValueGetter("backgroundColor", [this] { return std::any(m_backgroundColor); });
}

void PingStat::setLabel(std::optional<std::string> label)
{
    willChangeValueForKey("label");
    m_label = std::move(label);
    didChangeValueForKey("label");
}

void PingStat::setValue(std::optional<std::string> value)
{
    // An equal value is dropped without notifying, which spares observers when unchanged figures
    // are written again.
    if (value == m_value)
        return;
    willChangeValueForKey("value");
    m_value = std::move(value);
    didChangeValueForKey("value");
}

void PingStat::setUnit(std::optional<std::string> unit)
{
    willChangeValueForKey("unit");
    m_unit = std::move(unit);
    didChangeValueForKey("unit");
}
