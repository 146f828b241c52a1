#pragma once

#include "pf/PlatformExport.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pf {

// The program's bundled resources: files kept in the folder "Resources"
// beside the program's executable, or in a folder that tests set instead.
// An installed program keeps them in "<prefix>/share/corvane" (the program
// being "<prefix>/bin/corvane"), looked in when the folder beside it lacks
// the file. Safe from any thread.
class PF_EXPORT Bundle
{
public:
    static Bundle &mainBundle();

    // The folder the resources are looked up in.
    std::string resourceDirectory() const;
    // Looks resources up in another folder; an empty text restores the one
    // beside the program.
    void setResourceDirectory(std::string directory);

    // The path of the regular file "<name>.<type>" (or "<name>" when the type
    // is empty) in the resource folder, else (unless tests set the folder) in
    // the installed data folder; nullopt when there is none.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;

    // "<prefix>/share/corvane" for the program in "<prefix>/bin".
    static std::string installedDataDirectory();

private:
    Bundle() = default;

    mutable std::mutex m_mutex;
    std::string m_overrideDirectory;
};

} // namespace pf
