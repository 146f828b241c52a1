/*
 * Builds events of a fixed set of kinds, each made of a kind name such as "purchase" and two
 * attribute dictionaries, one for the caller's own attributes and one for the values that the kind
 * defines. Each factory calls make() for the shared part and then adds its own values under fixed
 * keys. dictionaryRepresentation() later puts the kind and both dictionaries into one dictionary,
 * and description() does the same as text.
 */
#include "Tally/TLYPredefinedEvent.h"

// The name is the same for all kinds. Code that must tell a purchase from a login has to look at
// m_predefinedEventName, as TLYTallyController::logEventToHarbor() does through
// predefinedEventName().
std::string TLYPredefinedEvent::name() const
{
    return "predefined";
}

std::optional<pf::Dictionary> TLYPredefinedEvent::dictionaryRepresentation() const
{
    // The two attribute sets stay under keys of their own, so a custom attribute called "method"
    // cannot replace the "method" that signUpEvent() adds.
    return pf::Dictionary {
        {"eventId", identifier()},
        {"predefined_type", m_predefinedEventName},
        {"custom_attributes", m_customAttributes.dictionaryRepresentation()},
        {"predefined_attributes", m_predefinedAttributes.dictionaryRepresentation()},
    };
}

std::string TLYPredefinedEvent::description() const
{
    return "<TLYPredefinedEvent: " + m_predefinedEventName + "\n"
        + m_predefinedAttributes.description() + "\n" + m_customAttributes.description() + ">";
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::make(const std::string &predefinedName,
                                                     const Attributes &custom)
{
    // The predefined attributes are still empty when this returns; the calling factory fills them
    // in through the pointer before it hands the event out.
    auto event = std::make_shared<TLYPredefinedEvent>();
    event->m_predefinedEventName = predefinedName;
    event->m_customAttributes = TLYAttributeDictionary(custom);
    return event;
}

void TLYPredefinedEvent::addText(const Text &value, const std::string &key)
{
    // Absent text is passed on as a null value, not skipped here, so addAttribute() decides what
    // becomes of a missing value. The test must come first, because there is nothing to
    // dereference when the text is absent.
    m_predefinedAttributes.addAttribute(value ? pf::Value(*value) : pf::Value(), key);
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::signUpEvent(Text method, Flag success,
                                                            const Attributes &custom)
{
    Pointer event = make("sign_up", custom);
    // A method of "email" is handed over under the key "method", while "sign_up" itself travels as
    // the event's kind and not as an attribute.
    event->addText(method, "method");
    event->m_predefinedAttributes.addBooleanAttribute(success, "success");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::loginEvent(Text method, Flag success,
                                                           const Attributes &custom)
{
    Pointer event = make("login", custom);
    event->addText(method, "method");
    event->m_predefinedAttributes.addBooleanAttribute(success, "success");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::shareEvent(Text method, Text contentName,
                                                           Text contentType, Text contentId,
                                                           const Attributes &custom)
{
    Pointer event = make("share", custom);
    event->addText(method, "method");
    // The three content keys are spelled the same in shareEvent(), ratingEvent() and
    // contentViewEvent(); a change to one spelling has to be made in all three.
    event->addText(contentName, "content_name");
    event->addText(contentType, "content_type");
    event->addText(contentId, "content_id");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::inviteEvent(Text method, const Attributes &custom)
{
    Pointer event = make("invite", custom);
    event->addText(method, "method");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::purchaseEvent(Price price, Text currency,
                                                              Flag success, Text itemName,
                                                              Text itemType, Text itemId,
                                                              const Attributes &custom)
{
    // logEventToHarbor() compares the kind with this exact text to hold purchases back from
    // forwarding, so the two literals must change together.
    Pointer event = make("purchase", custom);
    // Price and currency are separate attributes, so the number says nothing about its unit, and
    // either can be given without the other.
    event->m_predefinedAttributes.addPriceAttribute(price, "item_price");
    event->addText(currency, "currency");
    event->m_predefinedAttributes.addBooleanAttribute(success, "success");
    event->addText(itemName, "item_name");
    event->addText(itemType, "item_type");
    event->addText(itemId, "item_id");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::levelStartEvent(Text levelName,
                                                                const Attributes &custom)
{
    Pointer event = make("level_start", custom);
    event->addText(levelName, "level_name");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::levelEndEvent(Text levelName, Number score,
                                                              Flag success,
                                                              const Attributes &custom)
{
    Pointer event = make("level_end", custom);
    event->addText(levelName, "level_name");
    event->m_predefinedAttributes.addAttribute(score, "score");
    event->m_predefinedAttributes.addBooleanAttribute(success, "success");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::addToCartEvent(Price price, Text currency,
                                                               Text itemName, Text itemType,
                                                               Text itemId,
                                                               const Attributes &custom)
{
    Pointer event = make("add_to_cart", custom);
    // The keys match those of a purchase, but the kind differs, so the setting that holds back
    // forwarded purchases does not apply to this event.
    event->m_predefinedAttributes.addPriceAttribute(price, "item_price");
    event->addText(currency, "currency");
    event->addText(itemName, "item_name");
    event->addText(itemType, "item_type");
    event->addText(itemId, "item_id");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::startCheckoutEvent(Price price, Text currency,
                                                                   Number itemCount,
                                                                   const Attributes &custom)
{
    Pointer event = make("start_checkout", custom);
    // A checkout puts its price under "total_price", where purchaseEvent() and addToCartEvent()
    // use "item_price"; a reader of prices has to know both keys.
    event->m_predefinedAttributes.addPriceAttribute(price, "total_price");
    event->addText(currency, "currency");
    event->m_predefinedAttributes.addAttribute(itemCount, "item_count");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::ratingEvent(Number rating, Text contentName,
                                                            Text contentType, Text contentId,
                                                            const Attributes &custom)
{
    Pointer event = make("rating", custom);
    // The number goes on as given. No range is applied here, so a scale such as 1 to 5 is the
    // caller's to keep.
    event->m_predefinedAttributes.addAttribute(rating, "rating");
    event->addText(contentName, "content_name");
    event->addText(contentType, "content_type");
    event->addText(contentId, "content_id");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::contentViewEvent(Text contentName, Text contentType,
                                                                 Text contentId,
                                                                 const Attributes &custom)
{
    Pointer event = make("content_view", custom);
    event->addText(contentName, "content_name");
    event->addText(contentType, "content_type");
    event->addText(contentId, "content_id");
    return event;
}

TLYPredefinedEvent::Pointer TLYPredefinedEvent::searchEvent(Text query, const Attributes &custom)
{
    Pointer event = make("search", custom);
    event->addText(query, "query");
    return event;
}
