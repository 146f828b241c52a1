/*
 * Finds the share directory of the library that contains a given address, by asking the dynamic
 * linker for the library's file and walking up from its folder.
 */
#include "pf/LibraryResources.h"

#include <dlfcn.h>

#include <filesystem>

namespace pf {

std::string resourceDirectoryOfLibrary(const void *addressInLibrary, const std::string &name)
{
    Dl_info info {};
    if (!addressInLibrary || dladdr(addressInLibrary, &info) == 0 || !info.dli_fname
        || !*info.dli_fname)
        return {};
    std::error_code error;
    auto file = std::filesystem::weakly_canonical(info.dli_fname, error);
    if (error)
        file = info.dli_fname;
    const auto libraryFolder = file.parent_path();
    const auto besideLib = libraryFolder.parent_path() / "share" / name;
    // For /usr/lib/x86_64-linux-gnu/libx.so this is under /usr/share, while besideLib is under
    // /usr/lib/share.
    const auto aboveMultiarch = libraryFolder.parent_path().parent_path() / "share" / name;
    if (!std::filesystem::is_directory(besideLib, error)
        && std::filesystem::is_directory(aboveMultiarch, error))
        return aboveMultiarch.string();
    return besideLib.string();
}

} // namespace pf
