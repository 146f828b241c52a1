/*
 * A path type with a CGPath() of its own, which hands the work to lmui_CGPath(). The same
 * operation is registered in the class's method table, so it can also be called by name on an
 * object whose type is not known.
 */
#include <Lumenkit/LMUIBezierPath.h>
#include <Lumenkit/LMUIKitAdditions.h>

std::shared_ptr<const pfui::GraphicsPath> LMUIBezierPath::CGPath()
{
    return lmui_CGPath(*this);
}

std::shared_ptr<pfui::BezierPath> LMUIBezierPath::copy() const
{
    // The copy is made as this subclass, so it keeps CGPath().
    auto path = pfui::make<LMUIBezierPath>();
    copySettingsTo(*path);
    return path;
}

pfui::MethodTable &LMUIBezierPath::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("LMUIBezierPath", &pfui::BezierPath::methodTable());
        t->addMethod(pfui::MethodTable::Kind::Instance, "CGPath",
                     [](pfui::Object *receiver, const pfui::MessageArguments &) {
                         auto *path = dynamic_cast<LMUIBezierPath *>(receiver);
                         // A receiver of another type gets an empty result instead of a bad call.
                         return path ? std::any(path->CGPath()) : std::any();
                     });
        return t;
    }();
    return *table;
}
