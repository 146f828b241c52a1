/*
 * Stores a relation between an attribute of one view and an attribute of another, with a
 * multiplier and a constant. A change of the constant or of the active flag goes through
 * requestLayout, which marks the related views and their superviews as needing layout; the
 * relation itself is not solved here.
 */
#include <pfui/LayoutConstraint.h>
#include <pfui/View.h>

namespace pfui {

LayoutConstraint::LayoutConstraint(const std::shared_ptr<View> &firstItem, Attribute firstAttribute,
                                   Relation relation, const std::shared_ptr<View> &secondItem,
                                   Attribute secondAttribute, double multiplier, double constant)
    : m_firstItem(firstItem)
    , m_firstAttribute(firstAttribute)
    , m_relation(relation)
    , m_secondItem(secondItem)
    , m_secondAttribute(secondAttribute)
    , m_multiplier(multiplier)
    , m_constant(constant)
{ }

std::shared_ptr<LayoutConstraint>
LayoutConstraint::constraintWithItem(const std::shared_ptr<View> &firstItem,
                                     Attribute firstAttribute, Relation relation,
                                     const std::shared_ptr<View> &secondItem,
                                     Attribute secondAttribute, double multiplier, double constant)
{
    return make<LayoutConstraint>(firstItem, firstAttribute, relation, secondItem, secondAttribute,
                                  multiplier, constant);
}

void LayoutConstraint::setConstant(double constant)
{
    m_constant = constant;
    requestLayout();
}

void LayoutConstraint::setActive(bool active)
{
    m_active = active;
    requestLayout();
}

void LayoutConstraint::requestLayout()
{
    // Either side may be null and is then passed over; with both null nothing is marked. A view
    // without a superview is marked alone.
    for (const auto &item : {firstItem(), secondItem()}) {
        if (!item)
            continue;
        item->setNeedsLayout(true);
        if (auto superview = item->superview())
            superview->setNeedsLayout(true);
    }
}

// Attributes not listed fall to the default and give false, so a new horizontal attribute has to
// be added to the list by hand.
bool LayoutConstraint::isHorizontal(Attribute attribute)
{
    switch (attribute) {
    case Attribute::Left:
    case Attribute::Right:
    case Attribute::Leading:
    case Attribute::Trailing:
    case Attribute::Width:
    case Attribute::CenterX:
        return true;
    default:
        return false;
    }
}

} // namespace pfui
