#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>

// Where the tray popup of that size goes, in screen coordinates: beside the
// tray icon's geometry when the tray gives one (XEmbed trays do), else
// beside the cursor (status-notifier items have none); above the anchor when
// it lies in the lower half of the screen area, else below, kept on the
// screen area.
QRectF trayPopupFrame(QSizeF size, const QRectF &iconGeometry, QPointF cursor,
                      const QRectF &screenArea);
