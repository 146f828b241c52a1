#pragma once

#include "pf/Data.h"
#include "pf/Value.h"

#include <memory>
#include <mutex>
#include <optional>

class TRLIcon;

// Finds the application icon: the PNG file that the main bundle's
// information dictionary names under "CFBundleIconFile" (with or without
// its ".png"), looked up among the bundle's resources. Safe from any
// thread.
class TRLAppIconUtility
{
public:
    // The icon, fetched on first use and kept; null when there is none.
    std::shared_ptr<TRLIcon> applicationIcon();
    // A new icon from `mainAppIcon`; null without one or when its bytes
    // are no PNG picture.
    std::shared_ptr<TRLIcon> fetchApplicationIcon() const;
    // The bytes of the bundle's icon file; nullopt when the dictionary names
    // none or the file cannot be read.
    std::optional<pf::Data> mainAppIcon() const;
    pf::Dictionary appInfoDictionary() const;

private:
    std::once_flag m_fetched;
    std::shared_ptr<TRLIcon> m_applicationIcon;
};
