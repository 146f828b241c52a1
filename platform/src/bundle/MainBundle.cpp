#include "pf/MainBundle.h"

#include <mutex>

namespace pf {

namespace {

std::mutex g_infoMutex;
Dictionary g_info;

} // namespace

void MainBundle::setInfoDictionary(Dictionary info)
{
    std::lock_guard lock(g_infoMutex);
    g_info = std::move(info);
}

Dictionary MainBundle::infoDictionary()
{
    std::lock_guard lock(g_infoMutex);
    return g_info;
}

str::OptString MainBundle::infoString(std::string_view key)
{
    std::lock_guard lock(g_infoMutex);
    if (const std::string *text = g_info.get(key).stringIf())
        return *text;
    return std::nullopt;
}

str::OptString MainBundle::bundleIdentifier()
{
    return infoString("CFBundleIdentifier");
}

std::string MainBundle::executablePath()
{
    // The link names the file even after the program was started by a
    // relative path or through another link.
    return "/proc/self/exe";
}

} // namespace pf
