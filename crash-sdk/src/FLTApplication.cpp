/*
 * Reads the extension identifier from the information dictionary, looks up the shared application
 * object, opens URLs through GIO and counts the activities that ask for termination to be held
 * off. A token carries the options its activity began with, so ending it lowers the same counters
 * that beginning raised. The counters are process-wide: overlapping activities add up, and each
 * begin needs its own end.
 */
#include "Faultline/FLTApplication.h"

#include "Faultline/FLTSDKLog.h"

#include "pf/Log.h"
#include "pf/MainBundle.h"
#include "pfui/ClassRegistry.h"

#include <gio/gio.h>

#include <atomic>

namespace {

std::atomic<int> s_suddenTerminationDisabled {0};
std::atomic<int> s_automaticTerminationDisabled {0};

} // namespace

std::optional<std::string> FLTApplicationExtensionPointIdentifier()
{
    const pf::Dictionary info = pf::MainBundle::infoDictionary();
    const pf::Value *extension = info.find("NSExtension");
    // A missing entry is an ordinary case and gives no warning; only an entry of the wrong shape
    // is logged.
    if (!extension)
        return std::nullopt;
    if (!extension->isDictionary()) {
        FLTSDKLog(FLTSDKLogLevelWarn, "Error: NSExtension Info.plist entry is mal-formed");
        return std::nullopt;
    }
    if (const std::string *text = (*extension)["NSExtensionPointIdentifier"].stringIf())
        return *text;
    FLTSDKLog(FLTSDKLogLevelWarn,
              "Error: NSExtensionPointIdentifier Info.plist entry is mal-formed");
    return std::nullopt;
}

// True only when the identifier is present as a string, so a malformed entry counts as no
// extension.
bool FLTApplicationIsExtension()
{
    return FLTApplicationExtensionPointIdentifier().has_value();
}

std::shared_ptr<pfui::Object> FLTApplicationSharedInstance()
{
    return pfui::sharedInstanceOfClass("NSApplication");
}

// The launch is made on the calling thread, and the completion, if there is one, runs there before
// this function returns.
void FLTApplicationOpenURL(const std::string &url, const std::function<void(bool)> &completion)
{
    GError *error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (!opened) {
        pf::log::warning("Faultline", "Unable to open %s: %s", url.c_str(),
                         error ? error->message : "unknown error");
        g_clear_error(&error);
    }
    if (completion)
        completion(opened);
}

std::shared_ptr<FLTActivityToken> FLTApplicationBeginActivity(uint64_t options,
                                                              const std::string &reason)
{
    if (options & FLTActivitySuddenTerminationDisabled)
        ++s_suddenTerminationDisabled;
    if (options & FLTActivityAutomaticTerminationDisabled)
        ++s_automaticTerminationDisabled;
    // A token is returned even when the options hold neither flag; ending it then changes no
    // counter.
    auto token = std::make_shared<FLTActivityToken>();
    token->options = options;
    token->reason = reason;
    return token;
}

void FLTApplicationEndActivity(const std::shared_ptr<FLTActivityToken> &token)
{
    if (!token)
        return;
    if (token->options & FLTActivitySuddenTerminationDisabled)
        --s_suddenTerminationDisabled;
    if (token->options & FLTActivityAutomaticTerminationDisabled)
        --s_automaticTerminationDisabled;
    token->options = 0; // a second end undoes nothing
}

// The counters stay raised only while the block itself runs, so work it starts on another thread
// is not covered once it returns.
void FLTApplicationActivity(uint64_t options, const std::string &reason,
                            const std::function<void()> &block)
{
    const std::shared_ptr<FLTActivityToken> token = FLTApplicationBeginActivity(options, reason);
    if (block)
        block();
    FLTApplicationEndActivity(token);
}

int FLTApplicationSuddenTerminationDisabledCount()
{
    return s_suddenTerminationDisabled;
}

int FLTApplicationAutomaticTerminationDisabledCount()
{
    return s_automaticTerminationDisabled;
}
