/*
 * A bar that asks layout for a height of 64 and leaves its width open, so the surrounding
 * constraints decide how wide it is.
 */
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMToolbar.h>

LMToolbar::LMToolbar(const QRectF &frame) : LMView(frame)
{ }

LMToolbar::LMToolbar(const pfui::Coder &coder) : LMView(coder)
{ }

QSizeF LMToolbar::intrinsicContentSize() const
{
    static const QSizeF preferred(LMViewNoIntrinsicMetric(), 64.0);
    return preferred;
}
