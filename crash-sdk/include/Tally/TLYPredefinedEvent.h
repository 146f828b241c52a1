/*
 * Builds the fixed-vocabulary analytics events through static factories, one per kind, each giving
 * a shared event that callers then only read. Time and identifier come from the base constructor,
 * so they date from the factory call, not from the later write. The flush flag is not overridden
 * here, so the base's answer applies.
 */
#pragma once

#include "Tally/TLYAttributeDictionary.h"
#include "Tally/TLYDecimal.h"
#include "Tally/TLYEvent.h"

#include <memory>
#include <optional>
#include <string>

// An event of one of the twelve fixed kinds ("sign_up", "purchase", ...):
// its arguments become predefined attributes under fixed keys, the
// caller's dictionary its custom attributes (both through the attribute
// rules, once, when the factory runs). Absent arguments add nothing.
class TLYPredefinedEvent : public TLYEvent
{
public:
    using Text = std::optional<std::string>;
    using Number = pf::Value;
    using Price = std::optional<TLYDecimal>;
    using Flag = std::optional<bool>;
    using Attributes = pf::Dictionary;

    std::string name() const override;
    std::optional<pf::Dictionary> dictionaryRepresentation() const override;
    std::string description() const override;

    const std::string &predefinedEventName() const { return m_predefinedEventName; }
    const TLYAttributeDictionary &predefinedAttributes() const { return m_predefinedAttributes; }
    const TLYAttributeDictionary &customAttributes() const { return m_customAttributes; }

    using Pointer = std::shared_ptr<TLYPredefinedEvent>;
    // An unset `success` differs from false: unset leaves the attribute out, while false is a
    // reported failure.
    static Pointer signUpEvent(Text method, Flag success, const Attributes &custom);
    static Pointer loginEvent(Text method, Flag success, const Attributes &custom);
    static Pointer shareEvent(Text method, Text contentName, Text contentType, Text contentId,
                              const Attributes &custom);
    static Pointer inviteEvent(Text method, const Attributes &custom);
    // The Text arguments share one type, so the compiler accepts a swapped item name, type and id;
    // keep to the declared order.
    static Pointer purchaseEvent(Price price, Text currency, Flag success, Text itemName,
                                 Text itemType, Text itemId, const Attributes &custom);
    static Pointer levelStartEvent(Text levelName, const Attributes &custom);
    // `score` is a plain pf::Value, not an optional, so an absent score has to be expressed by the
    // value itself.
    static Pointer levelEndEvent(Text levelName, Number score, Flag success,
                                 const Attributes &custom);
    static Pointer addToCartEvent(Price price, Text currency, Text itemName, Text itemType,
                                  Text itemId, const Attributes &custom);
    static Pointer startCheckoutEvent(Price price, Text currency, Number itemCount,
                                      const Attributes &custom);
    static Pointer ratingEvent(Number rating, Text contentName, Text contentType, Text contentId,
                               const Attributes &custom);
    static Pointer contentViewEvent(Text contentName, Text contentType, Text contentId,
                                    const Attributes &custom);
    static Pointer searchEvent(Text query, const Attributes &custom);

private:
    // Receives no predefined arguments, so a factory has to add those to the returned event before
    // handing it out.
    static Pointer make(const std::string &predefinedName, const Attributes &custom);
    void addText(const Text &value, const std::string &key);

    std::string m_predefinedEventName;
    // Kept apart from the custom attributes, so a caller's key that equals a predefined one cannot
    // overwrite it.
    TLYAttributeDictionary m_predefinedAttributes;
    TLYAttributeDictionary m_customAttributes;
};
