/*
 * Describes the machine and the application as short texts, drawing on the system control values,
 * the kernel's name and release, and the main bundle's dictionary. A missing model, identifier or
 * version becomes "Unknown" instead of an error.
 */
#include "Kestrane/SystemInfo.h"

#include <pf/HostInfo.h>
#include <pf/MainBundle.h>
#include <pf/SystemControl.h>

#include <array>
#include <cstdlib>

namespace {

pf::str::OptString infoString(const char *key)
{
    const pf::Dictionary info = SystemInfo::mainBundleInfoDictionary();
    if (const std::string *text = info.get(key).stringIf())
        return *text;
    return std::nullopt;
}

} // namespace

pf::str::OptString SystemInfo::_getSysctlByName(const std::string &name)
{
    return pf::SystemControl().textValue(name);
}

std::string SystemInfo::deviceModel()
{
    return _getSysctlByName("hw.model").value_or("Unknown");
}

std::string SystemInfo::osVersion()
{
    const pf::HostInfo &host = pf::HostInfo::current();
    return formatOsVersion(host.kernelName(), host.kernelRelease());
}

std::string SystemInfo::appIdentifier()
{
    return infoString("CFBundleIdentifier").value_or("Unknown");
}

std::string SystemInfo::appVersion()
{
    const auto shortVersion = infoString("CFBundleShortVersionString");
    const auto version = infoString("CFBundleVersion");
    // Both keys are needed: with one of them missing the whole version is "Unknown", never half a
    // text such as "1.2 ()".
    if (!shortVersion || !version)
        return "Unknown";
    return *shortVersion + " (" + *version + ")";
}

std::string SystemInfo::systemDescription()
{
    return "DEVICE: " + deviceModel() + "\nOS: " + osVersion() + "\nAPP: " + appIdentifier()
        + "\nVERSION: " + appVersion();
}

void SystemInfo::setMainBundleInfoDictionary(pf::Dictionary info)
{
    pf::MainBundle::setInfoDictionary(std::move(info));
}

pf::Dictionary SystemInfo::mainBundleInfoDictionary()
{
    return pf::MainBundle::infoDictionary();
}

std::string SystemInfo::formatOsVersion(const std::string &kernelName,
                                        const std::string &kernelRelease)
{
    std::array<long, 3> numbers = {0, 0, 0};
    const char *p = kernelRelease.c_str();
    // The digit test comes before strtol because strtol would also accept blanks and signs.
    // "6.8.0-45-generic" gives 6, 8, 0 and stops at the "-"; "5.15" gives 5, 15 and leaves the
    // last number 0; a release without a leading digit gives 0.0.0.
    for (std::size_t i = 0; i < numbers.size() && *p >= '0' && *p <= '9'; ++i) {
        char *end = nullptr;
        numbers[i] = std::strtol(p, &end, 10);
        p = end;
        if (*p != '.')
            break;
        ++p;
    }
    return pf::str::format("%s %ld.%ld.%ld", kernelName.empty() ? "Linux" : kernelName.c_str(),
                           numbers[0], numbers[1], numbers[2]);
}
