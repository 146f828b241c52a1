/*
 * A bezier path subclass with its own method table, which instances hand out through the
 * classMethodTable() override.
 */
#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/BezierPath.h>
#include <pfui/GraphicsPath.h>

#include <memory>

// A path whose CGPath is the kit's conversion (lmui_CGPath).
class LUMENKIT_EXPORT LMUIBezierPath : public pfui::BezierPath
{
public:
    LMUIBezierPath() = default;

    // Not const: lmui_CGPath needs a mutable path, because it keeps the result on it until the
    // next call.
    std::shared_ptr<const pfui::GraphicsPath> CGPath();

    std::shared_ptr<pfui::BezierPath> copy() const override;
    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }
};
