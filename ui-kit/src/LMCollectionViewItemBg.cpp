/*
 * A collection-view item's background in the theme's foreground colour, fetched again at each
 * theme change. It reports opaque drawing for exactly this class, since a subclass may draw
 * differently.
 */
#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMThemeManager.h>

#include <typeinfo>

LMCollectionViewItemBg::LMCollectionViewItemBg(const pfui::Coder &coder) : LMThemeView(coder)
{ }

void LMCollectionViewItemBg::finishInit()
{
    LMThemeView::finishInit();
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->foregroungColor());
}

void LMCollectionViewItemBg::currentThemeDidChange()
{
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->foregroungColor());
}

bool LMCollectionViewItemBg::drawsOpaquelyInPlace() const
{
    return typeid(*this) == typeid(LMCollectionViewItemBg) && fillsOpaquely();
}
