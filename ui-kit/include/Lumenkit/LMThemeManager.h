#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMTheme.h>

#include <pf/Observable.h>
#include <pfui/Object.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one registry of colour themes. Writing currentTheme posts
// "LMThemeManagerCurrentThemeWillChangeNotification", stores the theme,
// posts "LMThemeManagerCurrentThemeDidChangeNotification" (object: the
// manager, default notification centre) and then tells the key-value
// observers of "currentTheme", all before the setter returns.
//
// The overridable operations keep their order: themes get/set, defaultTheme
// get/set, the stored current theme's get/set, initDefaults,
// restoreDefaultTheme, currentThemeWillChange, currentThemeDidChange,
// addTheme, addThemes, emptyThemes. (The platform's modify accessors have
// no C++ counterpart.)
class LUMENKIT_EXPORT LMThemeManager : public pfui::Object, public pf::Observable
{
public:
    // The two notifications, in this order.
    enum class Notifications { CurrentThemeWillChange, CurrentThemeDidChange };
    static std::string rawValue(Notifications notification);
    static std::optional<Notifications> notificationsFromRawValue(std::string_view rawValue);
    static long hashValue(Notifications notification);

    // The shared manager, made once on first use (also when several threads
    // race to it) and never released.
    static std::shared_ptr<LMThemeManager> defaultManager();

    // Themes empty, no default theme, a fresh placeholder theme as current.
    // Programs use the shared manager.
    LMThemeManager();

    virtual std::vector<std::shared_ptr<LMTheme>> themes() const;
    virtual void setThemes(std::vector<std::shared_ptr<LMTheme>> themes);
    virtual std::shared_ptr<LMTheme> defaultTheme() const;
    virtual void setDefaultTheme(std::shared_ptr<LMTheme> theme);

private:
    virtual std::shared_ptr<LMTheme> storedCurrentTheme() const;
    virtual void setStoredCurrentTheme(std::shared_ptr<LMTheme> theme);

public:
    // The program's one call at start-up: default theme, current theme
    // (through the setter, so everyone hears of it), then the theme and the
    // further themes are added. The list is not emptied first.
    virtual void initDefaults(std::shared_ptr<LMTheme> theme,
                              std::optional<std::vector<std::shared_ptr<LMTheme>>> otherThemes
                              = std::nullopt);
    // Stores the default theme as current without telling anyone. Without a
    // default theme it changes nothing.
    virtual void restoreDefaultTheme();
    virtual void currentThemeWillChange();
    virtual void currentThemeDidChange();
    virtual void addTheme(std::shared_ptr<LMTheme> theme);
    virtual void addThemes(std::vector<std::shared_ptr<LMTheme>> themes);
    virtual void emptyThemes();

    // Never none.
    std::shared_ptr<LMTheme> currentTheme() const;
    // Posts, stores, posts and notifies observers, even for the same theme.
    // A null theme is not written (the current theme is never none), and
    // nobody is told.
    void setCurrentTheme(std::shared_ptr<LMTheme> theme);

private:
    std::vector<std::shared_ptr<LMTheme>> m_themes;
    std::shared_ptr<LMTheme> m_defaultTheme;
    std::shared_ptr<LMTheme> m_currentTheme;
};
