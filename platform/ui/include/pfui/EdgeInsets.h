#pragma once

#include "pfui/PlatformUIExport.h"

#include <QRectF>

namespace pfui {

// Space kept free inside a rectangle, in the platform's order: top, left,
// bottom, right (Qt's QMarginsF orders them left, top, right, bottom).
struct PFUI_EXPORT EdgeInsets
{
    double top = 0.0;
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;

    QRectF insetRect(const QRectF &rect) const
    {
        return QRectF(rect.x() + left, rect.y() + top, rect.width() - left - right,
                      rect.height() - top - bottom);
    }

    bool operator==(const EdgeInsets &other) const = default;
};

} // namespace pfui
