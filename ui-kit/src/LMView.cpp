/*
 * Base view that adds an optional background colour, a tint colour and a layoutSubviews() hook to
 * the platform view. finishInit() leads to didInit(), where subclasses do their setup. Both
 * layout() and resizeSubviewsWithOldSize() end in layoutSubviews(), and the setters ask for a
 * redraw.
 */
#include <Lumenkit/LMView.h>

#include <pfui/GraphicsContext.h>

#include <typeinfo>

LMView::LMView(const QRectF &frame) : pfui::View(frame)
{ }

LMView::LMView(const pfui::Coder &coder) : pfui::View(coder)
{ }

void LMView::finishInit()
{
    pfui::View::finishInit();
    didInit();
}

void LMView::didInit()
{
    setWantsLayer(true);
    pfui::View::setNeedsDisplay(true);
}

void LMView::setBackgroundColor(std::optional<pfui::Color> color)
{
    m_backgroundColor = color;
    pfui::View::setNeedsDisplay(true);
}

void LMView::setTintColor(std::optional<pfui::Color> color)
{
    m_tintColor = color;
    tintColorDidChange();
}

void LMView::setClipsToBounds(bool flag)
{
    m_clipsToBounds = flag;
    pfui::View::setNeedsDisplay(true);
}

QSizeF LMView::lmIntrinsicContentSize() const
{
    return QSizeF(NoIntrinsicMetric, NoIntrinsicMetric);
}

void LMView::layoutSubviews()
{ }

// Runs after each setTintColor(); an override that skips the base must ask for the redraw itself.
void LMView::tintColorDidChange()
{
    setNeedsDisplay();
}

void LMView::setNeedsLayout()
{
    pfui::View::setNeedsLayout(true);
}

void LMView::setNeedsDisplay()
{
    pfui::View::setNeedsDisplay(true);
}

void LMView::resizeSubviewsWithOldSize(QSizeF oldSize)
{
    pfui::View::resizeSubviewsWithOldSize(oldSize);
    // Runs after the base has resized the subviews, so an override has the last word on their
    // frames.
    layoutSubviews();
}

void LMView::layout()
{
    pfui::View::layout();
    layoutSubviews();
}

bool LMView::drawsNothing() const
{
    // Holds for exactly this class: a subclass may draw more in its own draw(), so the background
    // alone cannot answer for it.
    return typeid(*this) == typeid(LMView) && drawsNoBackground();
}

bool LMView::drawsOpaquelyInPlace() const
{
    return typeid(*this) == typeid(LMView) && fillsOpaquely();
}

bool LMView::fillsOpaquely() const
{
    return m_backgroundColor && m_backgroundColor->alphaComponent() >= 1.0;
}

bool LMView::drawsNoBackground() const
{
    // No colour at all counts the same as a fully transparent one.
    return !m_backgroundColor || m_backgroundColor->alphaComponent() <= 0.0;
}

void LMView::draw(const QRectF &dirtyRect)
{
    if (m_backgroundColor) {
        // Fills just the dirty part, before the base draws, so the background stays underneath.
        m_backgroundColor->setFill();
        pfui::RectFill(dirtyRect);
    }
    pfui::View::draw(dirtyRect);
}
