/*
 * Fills itself with the current theme's foreground colour. The colour is read at the moment of
 * each call, so finishInit(), initialize() and currentThemeDidChange() each have to fetch it
 * again.
 */
#include <Lumenkit/LMForegroundView.h>
#include <Lumenkit/LMThemeManager.h>

LMForegroundView::LMForegroundView(const QRectF &frame) : LMThemeView(frame)
{ }

LMForegroundView::LMForegroundView(const pfui::Coder &coder) : LMThemeView(coder)
{ }

void LMForegroundView::finishInit()
{
    LMThemeView::finishInit();
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->foregroungColor());
}

void LMForegroundView::initialize()
{
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->foregroungColor());
}

void LMForegroundView::currentThemeDidChange()
{
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->foregroungColor());
}
