#pragma once

#include "pf/Error.h"
#include "pf/URL.h"
#include "pf/Value.h"

#include <memory>
#include <optional>
#include <string>

// A newer test build the beta service offers: where it is and its version.
class FLTBetaUpdate
{
public:
    // From the service's answer: "url" must be a text that forms a valid
    // URL, "version_string" is taken as it is. Anything else gives no
    // update and, when asked, the error NSURLErrorDomain -1017 (an answer
    // that cannot be read).
    static std::shared_ptr<FLTBetaUpdate> betaUpdateWithDictionary(const pf::Dictionary &dictionary,
                                                                   pf::OptError *error = nullptr);

    FLTBetaUpdate(pf::URL url, std::string version);

    const pf::URL &url() const { return m_url; }
    const std::string &version() const { return m_version; }

    // The texts of the question about installing it, from the program's
    // "Faultline" string table, else the built-in ones.
    static std::string promptTitle();
    // "A new version of <application> is available for testing."
    static std::string promptMessage();
    static std::string promptCancelTitle();
    static std::string promptInstallTitle();

private:
    pf::URL m_url;
    std::string m_version;
};
