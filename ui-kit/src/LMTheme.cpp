/*
 * Holds a named set of four colours that views read through the theme manager. placeholderTheme()
 * supplies a complete set, so the manager has usable colours before an application installs its
 * own theme.
 */
#include <Lumenkit/LMColor.h>
#include <Lumenkit/LMTheme.h>

LMTheme::LMTheme(std::string name, pfui::Color tintColor, pfui::Color backgroundColor,
                 pfui::Color foregroungColor, pfui::Color primaryTextColor)
    : m_name(std::move(name))
    , m_tintColor(tintColor)
    , m_backgroundColor(backgroundColor)
    , m_foregroungColor(foregroungColor)
    , m_primaryTextColor(primaryTextColor)
{ }

void LMTheme::applyProxyAppearance()
{ }

std::shared_ptr<LMTheme> LMTheme::placeholderTheme()
{
    return pfui::make<LMTheme>("placeholder", LMColorFromRGB(0xFF8000), LMColorFromRGB(0x166F9D),
                               LMColorFromRGB(0x3984AC), LMColorFromRGB(0xFFFFFF));
}
