#pragma once

#include "pfui/PlatformUIExport.h"

#include <pfui/Object.h>

#include <memory>

namespace pfui {

class View;

// One linear relation between two views' edges or sizes:
// first.attribute = second.attribute × multiplier + constant.
//
// The stand-in solves the relations the kit and its programs use: chains of
// equalities that place subviews against their superview, their siblings or
// fixed sizes, one axis at a time; a size left open comes from the view's
// intrinsic size, otherwise from its current frame. Inequalities are kept
// but only used when nothing else fixes the value; priorities are not
// weighed.
class PFUI_EXPORT LayoutConstraint : public Object
{
public:
    enum class Attribute {
        NotAnAttribute,
        Left,
        Right,
        Top,
        Bottom,
        Leading,
        Trailing,
        Width,
        Height,
        CenterX,
        CenterY,
    };
    enum class Relation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

    LayoutConstraint(const std::shared_ptr<View> &firstItem, Attribute firstAttribute,
                     Relation relation, const std::shared_ptr<View> &secondItem,
                     Attribute secondAttribute, double multiplier, double constant);
    static std::shared_ptr<LayoutConstraint>
    constraintWithItem(const std::shared_ptr<View> &firstItem, Attribute firstAttribute,
                       Relation relation, const std::shared_ptr<View> &secondItem,
                       Attribute secondAttribute, double multiplier, double constant);

    std::shared_ptr<View> firstItem() const { return m_firstItem.lock(); }
    Attribute firstAttribute() const { return m_firstAttribute; }
    Relation relation() const { return m_relation; }
    std::shared_ptr<View> secondItem() const { return m_secondItem.lock(); }
    Attribute secondAttribute() const { return m_secondAttribute; }
    double multiplier() const { return m_multiplier; }
    double constant() const { return m_constant; }
    void setConstant(double constant);
    float priority() const { return m_priority; }
    void setPriority(float priority) { m_priority = priority; }
    bool isActive() const { return m_active; }
    void setActive(bool active);

    static bool isHorizontal(Attribute attribute);

private:
    void requestLayout();

    std::weak_ptr<View> m_firstItem;
    Attribute m_firstAttribute;
    Relation m_relation;
    std::weak_ptr<View> m_secondItem;
    Attribute m_secondAttribute;
    double m_multiplier;
    double m_constant;
    float m_priority = 1000.0f;
    bool m_active = true;
};

} // namespace pfui
