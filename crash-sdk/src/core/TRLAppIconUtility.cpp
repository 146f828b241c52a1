/*
 * Finds the application's icon through the bundle's info dictionary and wraps the image bytes in a
 * TRLIcon. The lookup runs on the first request and its outcome is kept, a null icon included, so
 * a missing image is not searched for again.
 */
#include "Trellis/TRLAppIconUtility.h"

#include "Trellis/TRLIcon.h"

#include "pf/Bundle.h"
#include "pf/Files.h"
#include "pf/MainBundle.h"

#include <string>

namespace {

constexpr const char *kIconFileKey = "CFBundleIconFile";
constexpr std::string_view kPNGExtension = ".png";

} // namespace

std::shared_ptr<TRLIcon> TRLAppIconUtility::applicationIcon()
{
    std::call_once(m_fetched, [this] { m_applicationIcon = fetchApplicationIcon(); });
    return m_applicationIcon;
}

std::shared_ptr<TRLIcon> TRLAppIconUtility::fetchApplicationIcon() const
{
    const std::optional<pf::Data> image = mainAppIcon();
    if (!image)
        return nullptr;
    return TRLIcon::initWithImage(*image);
}

std::optional<pf::Data> TRLAppIconUtility::mainAppIcon() const
{
    const pf::Dictionary info = appInfoDictionary();
    const std::string *named = info.get(kIconFileKey).stringIf();
    if (!named)
        return std::nullopt;
    std::string name = *named;
    // "AppIcon.png" is cut from 11 to 7 characters, "AppIcon", because pathForResource takes the
    // extension as a separate argument; a plain "AppIcon" passes unchanged.
    if (name.ends_with(kPNGExtension))
        name.resize(name.size() - kPNGExtension.size());
    const std::optional<std::string> path
        = pf::Bundle::mainBundle().pathForResource(name, kPNGExtension.substr(1));
    if (!path)
        return std::nullopt;
    return pf::files::readFile(*path);
}

pf::Dictionary TRLAppIconUtility::appInfoDictionary() const
{
    return pf::MainBundle::infoDictionary();
}
