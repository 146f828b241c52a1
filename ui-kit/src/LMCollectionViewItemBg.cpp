#include <Lumenkit/LMCollectionViewItemBg.h>
#include <Lumenkit/LMThemeManager.h>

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
