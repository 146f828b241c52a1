/*
 * Turns the server's JSON object into an update with a download URL and a version text, and
 * supplies the localized texts for a prompt. The factory refuses an object without a usable URL,
 * so an update it returns has an absolute one.
 */
#include "Faultline/FLTBetaUpdate.h"

#include "Trellis/TRLHelpers.h"

#include "pf/LocalizedStrings.h"
#include "pf/URLError.h"

namespace {

constexpr const char *kStringTable = "Faultline";

} // namespace

FLTBetaUpdate::FLTBetaUpdate(pf::URL url, std::string version)
    : m_url(std::move(url)), m_version(std::move(version))
{ }

std::shared_ptr<FLTBetaUpdate>
FLTBetaUpdate::betaUpdateWithDictionary(const pf::Dictionary &dictionary, pf::OptError *error)
{
    // Null if the key is missing or holds something other than a string; both end in the error
    // below.
    const std::string *text = dictionary.get("url").stringIf();
    // A build is downloaded from it: only a whole (absolute) URL will do.
    const std::optional<pf::URL> url = text ? pf::URL::fromString(*text) : std::nullopt;
    if (!url || url->isRelative()) {
        if (error)
            *error = pf::Error(pf::kURLErrorDomain, pf::URLErrorCannotParseResponse);
        return nullptr;
    }
    // The version is optional: without it the update is still made, with an empty text.
    const std::string *version = dictionary.get("version_string").stringIf();
    return std::make_shared<FLTBetaUpdate>(*url, version ? *version : std::string());
}

std::string FLTBetaUpdate::promptTitle()
{
    return pf::LocalizedStrings::localizedString("FaultlineDistributionPromptTitle",
                                                 "New Build Available", kStringTable);
}

std::string FLTBetaUpdate::promptMessage()
{
    std::string message = pf::LocalizedStrings::localizedString(
        "FaultlineDistributionPromptMessage", "A new version of %@ is available for testing.",
        kStringTable);
    // Only the first placeholder is replaced. With the name "Demo" the default text reads "A new
    // version of Demo is available for testing."; a translation without a placeholder is returned
    // unchanged.
    const std::string::size_type at = message.find("%@");
    if (at != std::string::npos)
        message.replace(at, 2, TRLApplicationName().value_or(""));
    return message;
}

std::string FLTBetaUpdate::promptCancelTitle()
{
    return pf::LocalizedStrings::localizedString("FaultlineDistributionPromptCancelTitle", "Cancel",
                                                 kStringTable);
}

std::string FLTBetaUpdate::promptInstallTitle()
{
    return pf::LocalizedStrings::localizedString("FaultlineDistributionPromptInstallTitle",
                                                 "Install", kStringTable);
}
