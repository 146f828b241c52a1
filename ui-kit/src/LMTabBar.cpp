/*
 * Supplies a plain view that LMTabViewController fills with its buttons.
 */
#include <Lumenkit/LMTabBar.h>

LMTabBar::LMTabBar(const QRectF &frame) : LMView(frame)
{ }

LMTabBar::LMTabBar(const pfui::Coder &coder) : LMView(coder)
{ }
