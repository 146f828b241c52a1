/*
 * Checks where the popup is placed against a tray icon or, when the icon has no geometry, against
 * the cursor. Each row must keep the popup's size, lie wholly on the screen and leave its anchor
 * uncovered.
 */
#include <Tidewatch/TrayPlacement.h>

#include <gtest/gtest.h>

namespace {

TEST(TrayPlacementTest, PopupOpensTowardsTheMiddleOfTheScreenAndStaysOnIt)
{
    const QRectF screen(0, 0, 1920, 1080);
    const QSizeF popup(294, 240);
    struct Row
    {
        const char *name;
        QRectF icon;
        QPointF cursor;
        bool above;
    };
    const Row rows[] = {
        {"icon in a bottom panel", QRectF(1800, 1050, 24, 24), QPointF(), true},
        {"icon in a top panel", QRectF(1800, 4, 24, 24), QPointF(), false},
        {"no geometry, cursor low", QRectF(), QPointF(1500, 1070), true},
        {"no geometry, cursor high", QRectF(), QPointF(1500, 10), false},
        {"icon at the right edge", QRectF(1910, 1056, 10, 24), QPointF(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QRectF frame = trayPopupFrame(popup, row.icon, row.cursor, screen);
        EXPECT_EQ(frame.size(), popup);
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
        // An empty icon rectangle makes the cursor the anchor, as a 1 by 1 rectangle: for (1500,
        // 1070) the popup's bottom may be at most 1070.
        const QRectF anchor = row.icon.isEmpty() ? QRectF(row.cursor, QSizeF(1, 1)) : row.icon;
        if (row.above)
            EXPECT_LE(frame.bottom(), anchor.top());
        else
            EXPECT_GE(frame.top(), anchor.bottom());
    }
}

} // namespace
