// A defaults file as left on disk by another writer, a crash or damage: it
// must load, and a change made afterwards must be saved.
#include <pf/Files.h>
#include <pf/Log.h>
#include <pf/UserDefaults.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// Never destroyed: the clean-up at exit still needs it.
const std::string &storageDirectory()
{
    static const std::string *directory = [] {
        // Memory-backed where there is such a directory: every input is
        // written and synced twice.
        char shared[] = "/dev/shm/corvane-fuzz-defaults-XXXXXX";
        char temporary[] = "/tmp/corvane-fuzz-defaults-XXXXXX";
        const char *pattern = ::mkdtemp(shared);
        if (!pattern)
            pattern = ::mkdtemp(temporary);
        if (!pattern)
            std::abort();
        auto *path = new std::string(pattern);
        std::atexit([] { pf::files::removeItem(storageDirectory()); });
        pf::UserDefaults::setStorageDirectory(*path + "/config");
        // Each damaged input logs a line; millions of them say nothing.
        pf::log::setSink([](pf::log::Level, std::string_view, std::string_view) {});
        return path;
    }();
    return *directory;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace pf;
    const std::string config = storageDirectory() + "/config";
    files::removeItem(config);
    if (files::createDirectory(config))
        std::abort();
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    if (files::writeFileAtomically(config + "/fuzz.plist", bytes))
        std::abort();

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
