/*
 * Gives a test its own folder of shell wrappers that take the place of command line tools. Each
 * wrapper appends its arguments, one per line, to a ".runs" file beside it and then execs the
 * given command, so a test can see afterwards whether and how the tool was called.
 */
#include <Corvane/testing/ToolFolder.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

ToolFolder::ToolFolder()
    : m_path(fs::path(::testing::TempDir())
             / ("corvane-service-" + std::to_string(::getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
{
    // Old ".runs" files from a process with the same id would look like runs of this test.
    fs::remove_all(m_path);
    fs::create_directories(m_path);
}

ToolFolder::~ToolFolder()
{
    fs::remove_all(m_path);
}

std::shared_ptr<KRLocalService> ToolFolder::tool(const std::string &name,
                                                 const std::string &command)
{
    const fs::path script = m_path / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" >> '" << runsFile(name) << "'\n"
                          << "exec " << command << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return KRLocalService::create(name, {m_path.string()});
}

std::string ToolFolder::runsFile(const std::string &name) const
{
    return (m_path / name).string() + ".runs";
}

bool ToolFolder::ran(const std::string &name) const
{
    return fs::exists(runsFile(name));
}

std::string ToolFolder::runs(const std::string &name) const
{
    std::ifstream in(runsFile(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
