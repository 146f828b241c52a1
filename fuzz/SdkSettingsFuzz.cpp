// The SDK's settings file as left in the cache directory: whatever it
// holds, reading it must answer every question the SDK asks of it, and a
// file that is no JSON object must be removed.
#include "FuzzScratch.h"
#include "Trellis/TRLSettings.h"

#include <pf/Files.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string path = fuzz::scratchDirectory() + "/settings.json";
    fuzz::writeInput(path, data, size);
    TRLSettings settings(path);
    const auto dictionary = settings.settingsDictionary();
    settings.appSettings();
    settings.appStatus();
    settings.appNeedsOnboarding();
    settings.appUpdateRequired();
    settings.settingsURLForEndpoint("https://settings.h.test", "instance", std::nullopt);
    if (!dictionary && pf::files::exists(path))
        __builtin_trap();
    return 0;
}
