/*
 * Finds the program's resource files on disk. The folder searched first is the one given to
 * setResourceDirectory(), or else one beside the running executable. When no folder was given, the
 * installed data directory is tried as well. The given folder may change while other threads look
 * files up, so it is read and written under m_mutex.
 */
#include "pf/Bundle.h"

#include <filesystem>
#include <system_error>

namespace pf {

namespace {

constexpr const char *kResourceFolderName = "Resources";

std::string folderBesideProgram()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return kResourceFolderName;
    // For a program at /opt/app/bin/tool this gives /opt/app/bin/Resources.
    return (program.parent_path() / kResourceFolderName).string();
}

std::string programFolder()
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : program.parent_path().string();
}

} // namespace

std::string Bundle::installedDataDirectory()
{
    // Normalising works on the text alone: /opt/app/bin/../share/corvane becomes
    // /opt/app/share/corvane, whether or not it exists.
    return (std::filesystem::path(programFolder()) / ".." / "share" / "corvane")
        .lexically_normal()
        .string();
}

Bundle &Bundle::mainBundle()
{
    // Never destroyed: threads still running at exit (an operation queue's
    // workers) may ask for resources after static destructors have begun.
    static Bundle &bundle = *new Bundle;
    return bundle;
}

std::string Bundle::resourceDirectory() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_overrideDirectory.empty())
            return m_overrideDirectory;
    }
    // Never destroyed, as the main bundle is.
    static const std::string &besideProgram = *new std::string(folderBesideProgram());
    return besideProgram;
}

void Bundle::setResourceDirectory(std::string directory)
{
    std::lock_guard lock(m_mutex);
    // An empty text drops the override and brings the default folders back.
    m_overrideDirectory = std::move(directory);
}

std::optional<std::string> Bundle::pathForResource(std::string_view name,
                                                   std::string_view type) const
{
    if (name.empty() || name.find('/') != std::string_view::npos
        || type.find('/') != std::string_view::npos)
        return std::nullopt;
    std::string fileName(name);
    if (!type.empty())
        fileName += "." + std::string(type);
    std::error_code error;
    // resourceDirectory() takes m_mutex itself, so the lock must not be held here.
    const std::filesystem::path path = std::filesystem::path(resourceDirectory()) / fileName;
    if (std::filesystem::is_regular_file(path, error))
        return path.string();
    {
        // A folder set explicitly is the only one searched, so a file missing there is not
        // replaced by an installed one.
        std::lock_guard lock(m_mutex);
        if (!m_overrideDirectory.empty())
            return std::nullopt;
    }
    const std::filesystem::path installed
        = std::filesystem::path(installedDataDirectory()) / fileName;
    if (std::filesystem::is_regular_file(installed, error))
        return installed.string();
    return std::nullopt;
}

} // namespace pf
