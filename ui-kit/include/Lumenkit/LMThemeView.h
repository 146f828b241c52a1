#pragma once

#include "Lumenkit/LumenkitExport.h"

#include <Lumenkit/LMView.h>

// A view that follows the shared theme manager's current theme: from the
// end of its initialisation until it is destroyed it observes "currentTheme"
// and runs currentThemeDidChange() after every write of it.
//
// Overridable operations after LMView's: didInit, currentThemeWillChange,
// currentThemeDidChange.
class LUMENKIT_EXPORT LMThemeView : public LMView
{
public:
    explicit LMThemeView(const QRectF &frame = QRectF());
    explicit LMThemeView(const pfui::Coder &coder);
    ~LMThemeView() override;

    // Registers for theme changes; overrides call the base first.
    virtual void didInit();
    // Never called by the kit.
    virtual void currentThemeWillChange();
    // Called after the current theme changed; subclasses read their colours.
    virtual void currentThemeDidChange();

    void observeValueForKeyPath(const std::string &keyPath, const pf::Observable *object,
                                const pf::ObservedChange &change, void *context) override;

protected:
    void finishInit() override;

private:
    bool m_observing = false;
};
