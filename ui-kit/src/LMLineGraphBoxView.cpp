/*
 * Puts a line graph inside a themed box. The graph is made in the constructor, placed in the
 * content view by initialize() and stretched with it; its colour follows the theme's primary text
 * colour whenever the box updates its own colours.
 */
#include <Lumenkit/LMLineGraphBoxView.h>
#include <Lumenkit/LMThemeManager.h>

#include <typeinfo>

LMLineGraphBoxView::LMLineGraphBoxView(const QRectF &frame)
    : LMBoxView(frame), m_lineGraphView(pfui::make<LMLineGraphView>(QRectF()))
{ }

LMLineGraphBoxView::LMLineGraphBoxView(const pfui::Coder &coder)
    : LMBoxView(coder), m_lineGraphView(pfui::make<LMLineGraphView>(QRectF()))
{ }

void LMLineGraphBoxView::initialize()
{
    LMBoxView::initialize();
    _setupLineGraphView();
}

void LMLineGraphBoxView::_setupLineGraphView()
{
    auto content = contentView();
    if (!m_lineGraphView || !content)
        return;
    content->addSubview(m_lineGraphView);
    m_lineGraphView->setFrame(content->bounds());
    m_lineGraphView->setAutoresizingMask(pfui::ViewWidthSizable | pfui::ViewHeightSizable);
}

void LMLineGraphBoxView::updateBoxViewColors()
{
    LMBoxView::updateBoxViewColors();
    if (m_lineGraphView)
        m_lineGraphView->setColor(
            LMThemeManager::defaultManager()->currentTheme()->primaryTextColor());
}

void LMLineGraphBoxView::prepareForInterfaceBuilder()
{
    m_lineGraphView->prepareForInterfaceBuilder();
}

// The exact type is compared because a subclass may add drawing of its own and has to answer for
// itself.
bool LMLineGraphBoxView::drawsOpaquelyInPlace() const
{
    return typeid(*this) == typeid(LMLineGraphBoxView) && fillsOpaquely();
}
