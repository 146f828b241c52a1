/*
 * Base for views that recolour themselves when the theme changes. didInit() registers the view
 * with the shared theme manager for "currentTheme"; a change comes back through
 * observeValueForKeyPath(), which calls the currentThemeDidChange() hook that subclasses override.
 * The destructor ends the registration.
 */
#include <Lumenkit/LMThemeManager.h>
#include <Lumenkit/LMThemeView.h>

namespace {
// Must be the same string that the theme manager announces its changes under.
const char *const kCurrentThemeKey = "currentTheme";
}

LMThemeView::LMThemeView(const QRectF &frame) : LMView(frame)
{ }

LMThemeView::LMThemeView(const pfui::Coder &coder) : LMView(coder)
{ }

LMThemeView::~LMThemeView()
{
    // Removes an observer just when didInit() has added one.
    if (m_observing)
        LMThemeManager::defaultManager()->removeObserver(this, kCurrentThemeKey);
}

void LMThemeView::finishInit()
{
    LMView::finishInit();
    didInit();
}

void LMThemeView::didInit()
{
    // finishInit() calls didInit() after the base, whose own finishInit() calls it too. The flag
    // keeps the view from being registered twice, which would deliver each change twice.
    if (m_observing)
        return;
    m_observing = true;
    // The callback reaches the view only while it lives: once its last
    // owner let go, the weak reference no longer locks.
    std::weak_ptr<pfui::Object> weakSelf = weak_from_this();
    LMThemeManager::defaultManager()->addObserver(
        this, kCurrentThemeKey, pf::ObservingOptionNew, nullptr,
        [weakSelf](const pf::ObservedChange &change) {
            if (auto self = weakSelf.lock())
                self->observeValueForKeyPath(change.keyPath, change.object, change, change.context);
        });
}

void LMThemeView::currentThemeWillChange()
{ }

void LMThemeView::currentThemeDidChange()
{ }

void LMThemeView::observeValueForKeyPath(const std::string &keyPath, const pf::Observable *object,
                                         const pf::ObservedChange &change, void *context)
{
    auto manager = LMThemeManager::defaultManager();
    // Both the sender and the key must match. The cast brings the manager to the same base type as
    // object before the addresses are compared; other changes go on to the base class.
    if (object == static_cast<const pf::Observable *>(manager.get())
        && keyPath == kCurrentThemeKey) {
        currentThemeDidChange();
        return;
    }
    LMView::observeValueForKeyPath(keyPath, object, change, context);
}
