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
    return pf::Dictionary {
        {"eventId", identifier()},
        {"custom_type", TLYAttributeDictionary::truncateString(m_customEventName)},
        {"custom_attributes", attributesDictionary().dictionaryRepresentation()},
    };
}

std::string TLYCustomEvent::description() const
{
    return "<TLYCustomEvent: " + m_customEventName + "\n" + attributesDictionary().description()
        + ">";
}

TLYAttributeDictionary TLYCustomEvent::attributesDictionary() const
{
    return TLYAttributeDictionary(m_customAttributes);
}
