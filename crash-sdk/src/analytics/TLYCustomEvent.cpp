/*
 * Turns a name and attributes chosen by the app into a "custom" event. An empty name is accepted
 * on construction but makes the representation nullopt, with a warning, so the event is dropped at
 * that point. Only the payload truncates the name; description() shows it whole.
 */
#include "Tally/TLYCustomEvent.h"

#include "Trellis/TRLLog.h"

TLYCustomEvent::TLYCustomEvent(std::string customEventName, pf::Dictionary customAttributes)
    : m_customEventName(std::move(customEventName)), m_customAttributes(std::move(customAttributes))
{ }

std::string TLYCustomEvent::name() const
{
    return "custom";
}

std::optional<pf::Dictionary> TLYCustomEvent::dictionaryRepresentation() const
{
    if (m_customEventName.empty()) {
        TRLLog(TRLLogLevel::Warning, "Tally",
               "Custom events need a name. Dropping event %s without one.", identifier().c_str());
        return std::nullopt;
    }
    // Set one by one: values move in, where a braced list would copy them.
    pf::Dictionary representation;
    representation.set("eventId", identifier());
    representation.set("custom_type", TLYAttributeDictionary::truncateString(m_customEventName));
    representation.set("custom_attributes", attributesDictionary().takeDictionary());
    return representation;
}

std::string TLYCustomEvent::description() const
{
    return "<TLYCustomEvent: " + m_customEventName + "\n" + attributesDictionary().description()
        + ">";
}

// Builds a new object on each call, so taking the dictionary out of it leaves the event's own
// attributes untouched.
TLYAttributeDictionary TLYCustomEvent::attributesDictionary() const
{
    return TLYAttributeDictionary(m_customAttributes);
}
