#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pfui {
class Object;
}

// Helpers about the application object and its activities. Not crash-safe:
// they run during normal operation.

// The "NSExtensionPointIdentifier" of the program's extension description.
// Programs on this system carry no such description: always nullopt, and
// nothing is logged for it.
std::optional<std::string> FLTApplicationExtensionPointIdentifier();
bool FLTApplicationIsExtension();

// The shared application object, looked up by its class name
// "NSApplication"; null when the program has none.
std::shared_ptr<pfui::Object> FLTApplicationSharedInstance();

// Opens a URL with the desktop's default handler for it; `completion`
// receives whether that worked. An extension context is never given here.
void FLTApplicationOpenURL(const std::string &url, const std::function<void(bool)> &completion);

// Option bits of an activity.
enum : uint64_t {
    FLTActivitySuddenTerminationDisabled = 1ULL << 14,
    FLTActivityAutomaticTerminationDisabled = 1ULL << 15,
};

// This system has no process activities, so they are emulated: the two
// option bits above count as "termination disabled" while the activity
// runs. The token records the options and the reason.
struct FLTActivityToken
{
    uint64_t options = 0;
    std::string reason;
};

std::shared_ptr<FLTActivityToken> FLTApplicationBeginActivity(uint64_t options,
                                                              const std::string &reason);
void FLTApplicationEndActivity(const std::shared_ptr<FLTActivityToken> &token);
void FLTApplicationActivity(uint64_t options, const std::string &reason,
                            const std::function<void()> &block);

// How many running activities disable sudden and automatic termination.
int FLTApplicationSuddenTerminationDisabledCount();
int FLTApplicationAutomaticTerminationDisabledCount();
