// A defaults file as left on disk by another writer, a crash or damage: it
// must load, and a change made afterwards must be saved.
#include "FuzzScratch.h"

#include <pf/Files.h>
#include <pf/UserDefaults.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const std::string &configDirectory()
{
    static const std::string *directory = [] {
        auto *path = new std::string(fuzz::scratchDirectory() + "/config");
        pf::UserDefaults::setStorageDirectory(*path);
        return path;
    }();
    return *directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace pf;
    const std::string &config = configDirectory();
    files::removeItem(config);
    if (files::createDirectory(config))
        std::abort();
    fuzz::writeInput(config + "/fuzz.plist", data, size);

    {
        UserDefaults defaults("fuzz");
        defaults.dictionaryRepresentation();
        defaults.setObject("corvane.fuzz.marker", 1);
        if (!defaults.synchronize())
            __builtin_trap();
    }
    UserDefaults reread("fuzz");
    if (reread.integerForKey("corvane.fuzz.marker") != 1)
        __builtin_trap();
    return 0;
}
