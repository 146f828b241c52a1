/*
 * Shows progress as an inner view that covers a fraction of the width. setProgress stores the
 * clamped fraction and asks for layout; layoutSubviews then sizes the inner view, so 0.25 in a
 * 200-wide frame covers 50.
 */
#include <Lumenkit/LMLineProgressView.h>

#include <cmath>

LMLineProgressView::LMLineProgressView(const QRectF &frame)
    : LMView(frame), m_innerView(pfui::make<LMView>())
{ }

LMLineProgressView::LMLineProgressView(const pfui::Coder &coder)
    : LMView(coder), m_innerView(pfui::make<LMView>())
{ }

void LMLineProgressView::setProgress(double progress)
{
    // NaN counts as complete, just like a value above 1.
    if (std::isnan(progress) || progress > 1.0)
        progress = 1.0;
    else if (progress <= 0.0)
        progress = 0.0;
    m_progress = progress;
    pfui::View::setNeedsLayout(true);
}

void LMLineProgressView::layoutSubviews()
{
    if (!m_innerView->superview())
        addSubview(m_innerView);
    m_innerView->setFrame(QRectF(0, 0, frame().width() * m_progress, frame().height()));
}

void LMLineProgressView::tintColorDidChange()
{
    pfui::View::setNeedsDisplay(true);
    m_innerView->setBackgroundColor(tintColor());
    m_innerView->pfui::View::setNeedsDisplay(true);
}
