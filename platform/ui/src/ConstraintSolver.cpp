/*
 * Computes frames for the subviews of a container that have opted into constraints. Each such view
 * has a horizontal and a vertical Axis that collects known values. Equality constraints are
 * applied repeatedly until they add nothing, intrinsic sizes fill in missing sizes, and the cycle
 * repeats until neither makes progress. Only then are sizes clamped by constant inequalities and
 * frames written, so solving works from the frames as they were at the start. The first value
 * found for an axis wins over later conflicting ones.
 */
#include "ConstraintSolver.h"

#include <pfui/LayoutConstraint.h>
#include <pfui/View.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace pfui {

namespace {
using Attribute = LayoutConstraint::Attribute;
using Relation = LayoutConstraint::Relation;

// One role shared by both axes, so that Left and Top, or Width and Height, go through the same
// arithmetic.
enum class Part { Min, Max, Size, Center };

// Leading maps to the same edge as Left and Trailing to the same as Right, whatever the writing
// direction.
Part partOf(Attribute attribute)
{
    switch (attribute) {
    case Attribute::Left:
    case Attribute::Top:
    case Attribute::Leading:
        return Part::Min;
    case Attribute::Right:
    case Attribute::Bottom:
    case Attribute::Trailing:
        return Part::Max;
    case Attribute::Width:
    case Attribute::Height:
        return Part::Size;
    default:
        return Part::Center;
    }
}

// What is known of one view along one axis.
struct Axis
{
    // set() fills at most two of these, because two already determine the rest.
    std::optional<double> min, max, size, center;

    // Returns the stored value or derives it from two others, and gives nothing when too little is
    // known. With center 100 and max 130, Min is 2 * 100 - 130 = 70 and Size is 2 * (130 - 100) =
    // 60.
    std::optional<double> get(Part part) const
    {
        // Any two of the four fix the others.
        switch (part) {
        case Part::Min:
            if (min)
                return min;
            if (max && size)
                return *max - *size;
            if (center && size)
                return *center - *size / 2;
            if (center && max)
                return 2 * *center - *max;
            return std::nullopt;
        case Part::Max:
            if (max)
                return max;
            if (min && size)
                return *min + *size;
            if (center && size)
                return *center + *size / 2;
            if (center && min)
                return 2 * *center - *min;
            return std::nullopt;
        case Part::Size:
            if (size)
                return size;
            if (min && max)
                return *max - *min;
            if (center && min)
                return 2 * (*center - *min);
            if (center && max)
                return 2 * (*max - *center);
            return std::nullopt;
        case Part::Center:
            if (center)
                return center;
            // This recursion ends because center is empty here, so the nested calls can only use
            // min, max and size.
            if (auto lo = get(Part::Min), sz = get(Part::Size); lo && sz)
                return *lo + *sz / 2;
            return std::nullopt;
        }
        return std::nullopt;
    }
    // Records a value only if it is neither stored nor derivable, and returns true just when
    // something new was learned. With min 10 and size 50 stored, a later max is refused because 60
    // already follows.
    bool set(Part part, double value)
    {
        std::optional<double> &slot = part == Part::Min ? min
            : part == Part::Max                         ? max
            : part == Part::Size                        ? size
                                                        : center;
        if (slot || get(part))
            return false;
        slot = value;
        return true;
    }
};

struct Solver
{
    View &container;
    // The subviews to be placed. Any other view counts as fixed and is read through knownValue().
    std::set<View *> unknown;
    std::map<View *, Axis> horizontal, vertical;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;

    Axis &axisOf(View *view, bool isHorizontal)
    {
        return isHorizontal ? horizontal[view] : vertical[view];
    }

    // The value of an attribute of a view the solver does not place.
    std::optional<double> knownValue(View *view, Attribute attribute)
    {
        QRectF frame;
        // Values are expressed in the container's own coordinates. A direct subview's frame
        // already is, while views elsewhere in the hierarchy have to be converted.
        if (view == &container) {
            frame = container.bounds();
        } else if (view->superview().get() == &container) {
            frame = view->frame();
        } else {
            frame = view->convertRectToView(view->bounds(), &container);
        }
        const bool h = LayoutConstraint::isHorizontal(attribute);
        const double lo = h ? frame.left() : frame.top();
        const double length = h ? frame.width() : frame.height();
        switch (partOf(attribute)) {
        case Part::Min:
            return lo;
        case Part::Max:
            return lo + length;
        case Part::Size:
            return length;
        case Part::Center:
            return lo + length / 2;
        }
        return std::nullopt;
    }

    std::optional<double> value(View *view, Attribute attribute)
    {
        if (!view)
            return 0.0;
        if (!unknown.count(view))
            return knownValue(view, attribute);
        return axisOf(view, LayoutConstraint::isHorizontal(attribute)).get(partOf(attribute));
    }

    // Turns one constraint into a value for an unplaced view. The return value says whether an
    // axis gained something, which is what keeps propagate() going.
    bool apply(const LayoutConstraint &c, bool inequalities)
    {
        if (!c.isActive() || (c.relation() != Relation::Equal) != inequalities)
            return false;
        View *first = c.firstItem().get();
        View *second = c.secondItem().get();
        if (!first || c.firstAttribute() == Attribute::NotAnAttribute)
            return false;
        const Attribute a1 = c.firstAttribute();
        const Attribute a2 = second ? c.secondAttribute() : Attribute::NotAnAttribute;
        if (unknown.count(first)) {
            auto other = second ? value(second, a2) : std::optional<double>(0.0);
            if (!other)
                return false;
            // Without a second item the constant alone is the target. A width of 0.5 times a
            // container width of 200 plus 10 gives 110.
            const double target = *other * (second ? c.multiplier() : 0.0) + c.constant();
            Axis &axis = axisOf(first, LayoutConstraint::isHorizontal(a1));
            if (inequalities) {
                // Only bounds a value that nothing else fixed.
                return false;
            }
            return axis.set(partOf(a1), target);
        }
        // The first view is already fixed here, so the equation is solved backwards for the
        // second. If first.left = second.right + 8 and first.left is 58, second.right becomes 50.
        // A zero multiplier is excluded because it would divide by zero.
        if (second && unknown.count(second) && c.multiplier() != 0.0 && !inequalities) {
            auto mine = value(first, a1);
            if (!mine)
                return false;
            Axis &axis = axisOf(second, LayoutConstraint::isHorizontal(a2));
            return axis.set(partOf(a2), (*mine - c.constant()) / c.multiplier());
        }
        return false;
    }

    // Applies only width and height limits against a constant. They are taken in list order, so if
    // a minimum and a maximum contradict each other the later one wins.
    void clampByInequalities(View *view, double &width, double &height)
    {
        for (const auto &c : constraints) {
            if (!c->isActive() || c->relation() == Relation::Equal || c->firstItem().get() != view
                || c->secondItem())
                continue;
            double *target = c->firstAttribute() == Attribute::Width ? &width
                : c->firstAttribute() == Attribute::Height           ? &height
                                                                     : nullptr;
            if (!target)
                continue;
            if (c->relation() == Relation::GreaterThanOrEqual && *target < c->constant())
                *target = c->constant();
            if (c->relation() == Relation::LessThanOrEqual && *target > c->constant())
                *target = c->constant();
        }
    }

    bool propagate()
    {
        bool any = false;
        // Repeats because a value found late in the list can unlock a constraint earlier in it.
        // The loop normally ends when a round adds nothing, and the limit of 64 bounds the work.
        for (int round = 0; round < 64; ++round) {
            bool changed = false;
            for (const auto &c : constraints)
                changed |= apply(*c, false);
            if (!changed)
                break;
            any = true;
        }
        return any;
    }

    // An axis with a position but no size takes the intrinsic size.
    bool fillIntrinsicSizes()
    {
        bool changed = false;
        for (View *view : unknown) {
            const QSizeF intrinsic = view->intrinsicContentSize();
            Axis &h = horizontal[view];
            // A size that constraints have fixed or implied takes precedence. The intrinsic size
            // steps in only after propagate() has run out of progress.
            if (!h.get(Part::Size) && intrinsic.width() != View::NoIntrinsicMetric)
                changed |= h.set(Part::Size, intrinsic.width());
            Axis &v = vertical[view];
            if (!v.get(Part::Size) && intrinsic.height() != View::NoIntrinsicMetric)
                changed |= v.set(Part::Size, intrinsic.height());
        }
        return changed;
    }

    void run()
    {
        for (const auto &subview : container.subviews())
            if (!subview->translatesAutoresizingMaskIntoConstraints())
                unknown.insert(subview.get());
        if (unknown.empty())
            return;
        // The container's constraints come first, so they win conflicts with those held by the
        // subviews. One listed twice does no harm, as set() refuses the repeat.
        constraints = container.constraints();
        for (View *view : unknown)
            for (const auto &c : view->constraints())
                constraints.push_back(c);
        // A newly filled size may let other views be placed, so propagation runs again. The loop
        // ends because each axis can take an intrinsic size only once.
        do {
            propagate();
        } while (fillIntrinsicSizes());

        for (const auto &subview : container.subviews()) {
            View *view = subview.get();
            if (!unknown.count(view))
                continue;
            const QRectF current = view->frame();
            const Axis &h = horizontal[view];
            const Axis &v = vertical[view];
            // Whatever stayed undetermined keeps its value from the current frame.
            double width = h.get(Part::Size).value_or(current.width());
            double height = v.get(Part::Size).value_or(current.height());
            clampByInequalities(view, width, height);
            // The clamped size goes into copies by direct assignment, since set() would refuse to
            // replace a known one. The position is then derived from it: with max 200 and a width
            // raised from 50 to 80, x becomes 120, so the right edge stays put. A stored min is
            // kept as it is.
            Axis hx = h, vy = v;
            hx.size = width;
            vy.size = height;
            const double x = hx.get(Part::Min).value_or(current.x());
            const double y = vy.get(Part::Min).value_or(current.y());
            view->setFrame(QRectF(x, y, width, height));
        }
    }
};
} // namespace

// Sets the frames directly on the subviews. When no subview has opted in, it changes nothing.
void solveConstraints(View &container)
{
    Solver solver {container, {}, {}, {}, {}};
    solver.run();
}

} // namespace pfui
