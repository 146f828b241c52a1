#pragma once

#include <Kestrane/KRLocalService.h>

#include <filesystem>
#include <memory>
#include <string>

// A folder of wrapper scripts that point the real tools at the test's
// servers; each run first notes its arguments, one a line, in
// "<tool>.runs". Removed with the object.
class ToolFolder
{
public:
    ToolFolder();
    ~ToolFolder();
    ToolFolder(const ToolFolder &) = delete;
    ToolFolder &operator=(const ToolFolder &) = delete;

    // A runner for a script "<name>" that runs the shell command (which
    // may use "$@").
    std::shared_ptr<KRLocalService> tool(const std::string &name, const std::string &command);
    std::string runsFile(const std::string &name) const;
    bool ran(const std::string &name) const;
    // The arguments of every run, in order.
    std::string runs(const std::string &name) const;
    const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
