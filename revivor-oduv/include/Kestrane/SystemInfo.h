#pragma once

#include "Kestrane/KestraneExport.h"

#include <pf/Strings.h>
#include <pf/Value.h>

#include <string>

// Describes the machine, the operating system and the program that loaded
// the library, for support requests.
class KESTRANE_EXPORT SystemInfo
{
public:
    SystemInfo() = delete;

    // A named system value as text ("hw.model", "kern.osversion", ...), or
    // nullopt for a name this system has no value for.
    static pf::str::OptString _getSysctlByName(const std::string &name);
    // The machine's model (DMI vendor and product), or "Unknown".
    static std::string deviceModel();
    // The running system and its version, "Linux 6.1.0" (the kernel's
    // name and the leading numbers of its release).
    static std::string osVersion();
    // CFBundleIdentifier of the program's information dictionary, or
    // "Unknown".
    static std::string appIdentifier();
    // "CFBundleShortVersionString (CFBundleVersion)", or "Unknown" when
    // either is missing.
    static std::string appVersion();
    // "DEVICE: ...\nOS: ...\nAPP: ...\nVERSION: ..." (no final line feed).
    static std::string systemDescription();

    // The information dictionary of the program that loaded the library
    // (the main program or the widget): a Linux program has no bundle to
    // read it from, so the program hands it over at start-up. Empty until
    // then.
    static void setMainBundleInfoDictionary(pf::Dictionary info);
    static pf::Dictionary mainBundleInfoDictionary();

    // "%s %ld.%ld.%ld" of a kernel name and the leading numbers of a
    // release text ("6.1.0-18-amd64" gives 6.1.0; missing numbers are 0).
    static std::string formatOsVersion(const std::string &kernelName,
                                       const std::string &kernelRelease);
};
