/*
 * Answers sysctl-style names with facts about a Linux system. Text comes from HostInfo or from
 * files under /proc, both taken below m_root, where an empty m_root means the running system.
 * Numbers come from sysconf and ignore m_root. An unknown name, or a value that cannot be had,
 * gives nullopt.
 */
#include "pf/SystemControl.h"

#include "pf/Files.h"
#include "pf/HostInfo.h"
#include "pf/Strings.h"

#include <unistd.h>

namespace pf {

namespace {

std::optional<std::string> nonEmpty(std::string text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

} // namespace

SystemControl::SystemControl(std::string rootDirectory) : m_root(std::move(rootDirectory))
{
    // The paths added later bring their own leading slash, so trailing ones go: "/tree//" becomes
    // "/tree", and "/" becomes empty, which textValue() takes as the running system.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    if (m_root == "/")
        m_root.clear();
}

std::optional<std::string> SystemControl::textValue(std::string_view name) const
{
    // The running system's facts are read once per process; another root
    // (a test's tree) is read afresh.
    const auto host = [this]() -> HostInfo {
        return m_root.empty() ? HostInfo::current() : HostInfo(m_root);
    };
    // hw.model: the machine's model, which here is the DMI vendor and
    // product. kern.osversion: the build of the running system, which for
    // Linux is the kernel's build string ("#1 SMP PREEMPT_DYNAMIC ...").
    if (name == "hw.model")
        return nonEmpty(host().hardwareModel());
    if (name == "hw.machine")
        return nonEmpty(host().machine());
    if (name == "machdep.cpu.brand_string")
        return nonEmpty(host().cpuBrand());
    if (name == "kern.osversion") {
        // HostInfo is asked only when the file cannot be read, is empty or is not valid UTF-8.
        if (auto value = fileValue("/proc/sys/kernel/version"))
            return value;
        return nonEmpty(host().kernelVersion());
    }
    if (name == "kern.osrelease")
        return fileValue("/proc/sys/kernel/osrelease");
    if (name == "kern.ostype")
        return fileValue("/proc/sys/kernel/ostype");
    if (name == "kern.hostname")
        return fileValue("/proc/sys/kernel/hostname");
    return std::nullopt;
}

std::optional<long long> SystemControl::integerValue(std::string_view name) const
{
    // An unknown name leaves -1, which sysconf also returns on failure, so one test below covers
    // both.
    long value = -1;
    if (name == "hw.pagesize")
        value = sysconf(_SC_PAGESIZE);
    else if (name == "hw.ncpu")
        value = sysconf(_SC_NPROCESSORS_ONLN);
    if (value <= 0)
        return std::nullopt;
    return value;
}

std::vector<std::string> SystemControl::textNames()
{
    // Has to stay in step with the names that textValue() compares.
    return {"hw.model",       "hw.machine",     "machdep.cpu.brand_string",
            "kern.osversion", "kern.osrelease", "kern.ostype",
            "kern.hostname"};
}

std::optional<std::string> SystemControl::textFromBytes(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    // Without a NUL, find() gives npos and the whole input is kept. One newline is then dropped:
    // "6.1\n" becomes "6.1", while a lone newline gives an empty string, not nullopt.
    std::string_view text = bytes.substr(0, bytes.find('\0'));
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (!str::isValidUtf8(text))
        return std::nullopt;
    return std::string(text);
}

std::optional<std::string> SystemControl::fileValue(const std::string &relativePath) const
{
    const auto data = files::readFile(m_root + relativePath);
    if (!data)
        return std::nullopt;
    return textFromBytes(
        std::string_view(reinterpret_cast<const char *>(data->data()), data->size()));
}

} // namespace pf
