/*
 * Keeps the list of themes, the default theme and the current one, and tells the rest of the
 * program when the current one changes. Views share one instance through defaultManager(). A
 * change made with setCurrentTheme() reaches listeners in two ways: as notifications, and as a
 * key-value change of "currentTheme".
 */
#include <Lumenkit/LMThemeManager.h>

#include <pf/NotificationCenter.h>

namespace {
const char *const kCurrentThemeKey = "currentTheme";
const char *const kWillChangeName = "LMThemeManagerCurrentThemeWillChangeNotification";
const char *const kDidChangeName = "LMThemeManagerCurrentThemeDidChangeNotification";
} // namespace

// Each notification name maps back to its case in notificationsFromRawValue(), where an unknown
// string gives nullopt.
std::string LMThemeManager::rawValue(Notifications notification)
{
    return notification == Notifications::CurrentThemeWillChange ? kWillChangeName : kDidChangeName;
}

std::optional<LMThemeManager::Notifications>
LMThemeManager::notificationsFromRawValue(std::string_view rawValue)
{
    if (rawValue == kWillChangeName)
        return Notifications::CurrentThemeWillChange;
    if (rawValue == kDidChangeName)
        return Notifications::CurrentThemeDidChange;
    return std::nullopt;
}

long LMThemeManager::hashValue(Notifications notification)
{
    return notification == Notifications::CurrentThemeWillChange ? 0 : 1;
}

std::shared_ptr<LMThemeManager> LMThemeManager::defaultManager()
{
    // A function-local static is made once even when threads race to it;
    // the manager lives until the process ends.
    static auto *shared = new std::shared_ptr<LMThemeManager>(pfui::make<LMThemeManager>());
    return *shared;
}

LMThemeManager::LMThemeManager() : m_currentTheme(LMTheme::placeholderTheme())
{
    // Lets observers read "currentTheme" by key. The getter looks at the member on each call, so
    // it gives the theme stored at that moment.
    setValueGetter(kCurrentThemeKey, [this] { return std::any(m_currentTheme); });
}

std::vector<std::shared_ptr<LMTheme>> LMThemeManager::themes() const
{
    return m_themes;
}

void LMThemeManager::setThemes(std::vector<std::shared_ptr<LMTheme>> themes)
{
    m_themes = std::move(themes);
}

std::shared_ptr<LMTheme> LMThemeManager::defaultTheme() const
{
    return m_defaultTheme;
}

void LMThemeManager::setDefaultTheme(std::shared_ptr<LMTheme> theme)
{
    m_defaultTheme = std::move(theme);
}

std::shared_ptr<LMTheme> LMThemeManager::storedCurrentTheme() const
{
    return m_currentTheme;
}

// Stores without telling anyone; setCurrentTheme() wraps this call in the notifications.
void LMThemeManager::setStoredCurrentTheme(std::shared_ptr<LMTheme> theme)
{
    m_currentTheme = std::move(theme);
}

void LMThemeManager::initDefaults(std::shared_ptr<LMTheme> theme,
                                  std::optional<std::vector<std::shared_ptr<LMTheme>>> otherThemes)
{
    // The default must be stored first, since the next line reads it back as the current theme.
    setDefaultTheme(theme);
    setCurrentTheme(defaultTheme());
    // The list is appended to, not replaced: the default theme comes before the others, and a
    // second call would list the same themes again.
    addTheme(theme);
    if (otherThemes)
        addThemes(*otherThemes);
}

void LMThemeManager::restoreDefaultTheme()
{
    // Without a default theme there is nothing to go back to.
    if (auto theme = defaultTheme())
        setStoredCurrentTheme(theme);
}

void LMThemeManager::currentThemeWillChange()
{
    pf::NotificationCenter::defaultCenter().post(kWillChangeName, this);
}

void LMThemeManager::currentThemeDidChange()
{
    pf::NotificationCenter::defaultCenter().post(kDidChangeName, this);
}

// No check for duplicates is made, and adding a theme does not select it.
void LMThemeManager::addTheme(std::shared_ptr<LMTheme> theme)
{
    m_themes.push_back(std::move(theme));
}

void LMThemeManager::addThemes(std::vector<std::shared_ptr<LMTheme>> themes)
{
    m_themes.insert(m_themes.end(), themes.begin(), themes.end());
}

// Clears just the list; the default and current themes are held separately and stay in use.
void LMThemeManager::emptyThemes()
{
    m_themes.clear();
}

std::shared_ptr<LMTheme> LMThemeManager::currentTheme() const
{
    return storedCurrentTheme();
}

void LMThemeManager::setCurrentTheme(std::shared_ptr<LMTheme> theme)
{
    // Every themed view reads the current theme's colours when told.
    if (!theme)
        return;
    // The observers hear of the change once, after both notifications.
    willChangeValueForKey(kCurrentThemeKey);
    // Posted before the store, so currentTheme() still gives the old theme here. The second
    // notification comes after it, when currentTheme() gives the new one.
    currentThemeWillChange();
    setStoredCurrentTheme(std::move(theme));
    currentThemeDidChange();
    didChangeValueForKey(kCurrentThemeKey);
}
