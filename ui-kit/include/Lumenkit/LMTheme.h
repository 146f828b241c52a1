#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <pfui/Color.h>
#include <pfui/Object.h>

#include <memory>
#include <string>

// A named set of four colours. Immutable; shared by reference between the
// manager, the program and the views.
class LUMENKIT_EXPORT LMTheme : public pfui::Object
{
public:
    // The designated initializer; the only other way to a theme is
    // placeholderTheme().
    LMTheme(std::string name, pfui::Color tintColor, pfui::Color backgroundColor,
            pfui::Color foregroungColor, pfui::Color primaryTextColor);

    const std::string &name() const { return m_name; }
    // Accent colour, for instance of tinted template images.
    const pfui::Color &tintColor() const { return m_tintColor; }
    // Window and screen backgrounds.
    const pfui::Color &backgroundColor() const { return m_backgroundColor; }
    // Panels drawn on the background. The spelling is part of the interface.
    const pfui::Color &foregroungColor() const { return m_foregroungColor; }
    const pfui::Color &primaryTextColor() const { return m_primaryTextColor; }

    // Overridable operations, in this order.
    // A hook for themes that style other controls; the kit's does nothing.
    virtual void applyProxyAppearance();
    // A new theme "placeholder" with the kit's own four colours.
    static std::shared_ptr<LMTheme> placeholderTheme();

private:
    std::string m_name;
    pfui::Color m_tintColor;
    pfui::Color m_backgroundColor;
    pfui::Color m_foregroungColor;
    pfui::Color m_primaryTextColor;
};
