/*
 * Anchors the popup to the tray icon, or to a one-point square at the cursor when the icon
 * rectangle is empty, on the edge facing the screen's middle.
 */
#include <Tidewatch/TrayPlacement.h>

#include <pfui/Popover.h>
#include <pfui/RectEdge.h>

QRectF trayPopupFrame(QSizeF size, const QRectF &iconGeometry, QPointF cursor,
                      const QRectF &screenArea)
{
    const QRectF anchor = iconGeometry.isEmpty() ? QRectF(cursor, QSizeF(1.0, 1.0)) : iconGeometry;
    const bool lowerHalf = anchor.center().y() > screenArea.center().y();
    const pfui::RectEdge edge = lowerHalf ? pfui::RectEdge::MinY : pfui::RectEdge::MaxY;
    return pfui::Popover::place(size, anchor, edge, screenArea).frame;
}
