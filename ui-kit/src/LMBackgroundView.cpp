/*
 * Fills itself with the current theme's background colour. The colour is read at the moment of
 * each call, so finishInit(), initialize() and currentThemeDidChange() each have to fetch it
 * again.
 */
#include <Lumenkit/LMBackgroundView.h>
#include <Lumenkit/LMThemeManager.h>

LMBackgroundView::LMBackgroundView(const QRectF &frame) : LMThemeView(frame)
{ }

LMBackgroundView::LMBackgroundView(const pfui::Coder &coder) : LMThemeView(coder)
{ }

void LMBackgroundView::finishInit()
{
    LMThemeView::finishInit();
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->backgroundColor());
}

void LMBackgroundView::initialize()
{
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->backgroundColor());
}

void LMBackgroundView::currentThemeDidChange()
{
    setBackgroundColor(LMThemeManager::defaultManager()->currentTheme()->backgroundColor());
}
