// The SDK's defaults store file as left on disk by another writer, a crash
// or damage: it must load, and a change made afterwards must be saved.
#include "FuzzScratch.h"
#include "Trellis/FLTUserDefaults.h"

#include <pf/Files.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool platformStorage
        = (pf::UserDefaults::setStorageDirectory(fuzz::scratchDirectory() + "/platform"), true);
    (void)platformStorage;
    const std::string directory = fuzz::scratchDirectory() + "/com.faultline";
    pf::files::removeItem(directory);
    if (pf::files::createDirectory(directory))
        std::abort();
    fuzz::writeInput(directory + "/FLTUserDefaults.plist", data, size);
    {
        pf::UserDefaults platform("fuzz-unused");
        FLTUserDefaults store(directory, &platform);
        store.dictionaryRepresentation();
        store.setString("marker", "com.faultline.fuzz");
        if (!store.synchronize())
            __builtin_trap();
    }
    pf::UserDefaults platform("fuzz-unused");
    FLTUserDefaults reread(directory, &platform);
    if (reread.stringForKey("com.faultline.fuzz") != "marker")
        __builtin_trap();
    return 0;
}
