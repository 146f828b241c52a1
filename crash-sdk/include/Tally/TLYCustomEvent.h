#pragma once

#include "Tally/TLYAttributeDictionary.h"
#include "Tally/TLYEvent.h"

#include <string>

// An event named by the application. Its attributes are kept as passed and
// go through the attribute rules each time they are asked for (when the
// event is written, or described), never on the caller's thread. An event
// without a name cannot be written: it is dropped with a line.
class TLYCustomEvent : public TLYEvent
{
public:
    TLYCustomEvent(std::string customEventName, pf::Dictionary customAttributes = {});

    std::string name() const override;
    std::optional<pf::Dictionary> dictionaryRepresentation() const override;
    std::string description() const override;

    TLYAttributeDictionary attributesDictionary() const;
    const std::string &customEventName() const { return m_customEventName; }
    const pf::Dictionary &customAttributes() const { return m_customAttributes; }

private:
    std::string m_customEventName;
    pf::Dictionary m_customAttributes;
};
