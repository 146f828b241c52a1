#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/BezierPath.h>
#include <pfui/GraphicsContext.h>
#include <pfui/GraphicsPath.h>
#include <pfui/MethodTable.h>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

#include <memory>
#include <string>

// Further path operations, also reachable by message name on every path:
// each is registered as "lmui_<name>" and, when the library loads, under
// the plain name as well (see LMUIKitAdditionsLoad).

// Corners in the flipped sense, where "top" is the smallest y.
enum LMUIRectCorner : unsigned {
    LMUIRectCornerTopLeft = 1,
    LMUIRectCornerTopRight = 2,
    LMUIRectCornerBottomLeft = 4,
    LMUIRectCornerBottomRight = 8,
    LMUIRectCornerAllCorners = 15,
};

// Exchanges the implementations of two methods of the class ('+' for its
// class operations, anything else for its instance operations), copying
// inherited ones down first. False, and nothing changed, when either is
// missing.
LUMENKIT_EXPORT bool LMUISwizzleMethod(pfui::MethodTable &cls, char kind, const std::string &first,
                                       const std::string &second);
// Adds a method named alias with the selector's implementation; false when
// the selector is missing or the class already has a method of that name.
LUMENKIT_EXPORT bool LMUIAliasMethod(pfui::MethodTable &cls, char kind, const std::string &selector,
                                     const std::string &alias);

// Registers the operations and their plain names; the library does it when
// it is loaded, later calls do nothing.
LUMENKIT_EXPORT void LMUIKitAdditionsLoad();

LUMENKIT_EXPORT std::shared_ptr<pfui::BezierPath>
lmui_bezierPathWithRoundedRect(const QRectF &rect, double cornerRadius);
std::shared_ptr<pfui::BezierPath> LUMENKIT_EXPORT
lmui_bezierPathWithRoundedRect(const QRectF &rect, unsigned byRoundingCorners, QSizeF cornerRadii);
LUMENKIT_EXPORT std::shared_ptr<pfui::BezierPath>
lmui_bezierPathWithArcCenter(QPointF center, double radius, double startAngle, double endAngle,
                             bool clockwise);
LUMENKIT_EXPORT std::shared_ptr<pfui::BezierPath>
lmui_bezierPathWithCGPath(const pfui::GraphicsPath &path);

// The quadratic curve from the current point through the control point to
// the point, as a cubic curve.
LUMENKIT_EXPORT void lmui_addQuadCurveToPoint(pfui::BezierPath &path, QPointF point,
                                              QPointF controlPoint);
LUMENKIT_EXPORT void lmui_addArcWithCenter(pfui::BezierPath &path, QPointF center, double radius,
                                           double startAngle, double endAngle, bool clockwise);
// The transform (a, b, c, d, tx, ty) as QTransform(m11 = a, m12 = b,
// m21 = c, m22 = d, dx = tx, dy = ty).
LUMENKIT_EXPORT void lmui_applyTransform(pfui::BezierPath &path, const QTransform &transform);
LUMENKIT_EXPORT void lmui_fillWithBlendMode(const pfui::BezierPath &path, pfui::BlendMode blendMode,
                                            double alpha);
LUMENKIT_EXPORT void lmui_strokeWithBlendMode(const pfui::BezierPath &path,
                                              pfui::BlendMode blendMode, double alpha);
LUMENKIT_EXPORT void lmui_setCGPath(pfui::BezierPath &path, const pfui::GraphicsPath &cgPath);
// The path as a low-level path, every subpath closed; the path object keeps
// the result (until the next call) under the key "LMUIKit_CGPath".
LUMENKIT_EXPORT std::shared_ptr<const pfui::GraphicsPath> lmui_CGPath(pfui::BezierPath &path);
LUMENKIT_EXPORT void lmui_setUsesEvenOddFillRule(pfui::BezierPath &path, bool usesEvenOddFillRule);
LUMENKIT_EXPORT bool lmui_usesEvenOddFillRule(const pfui::BezierPath &path);
