#pragma once

#include "pf/PlatformExport.h"
#include "pf/Strings.h"
#include "pf/Value.h"

#include <string>

namespace pf {

// The program's own description: the information dictionary it hands over
// at start (identifier, versions, names, kit configuration) and its
// executable file. One dictionary per process; safe from any thread.
class PF_EXPORT MainBundle
{
public:
    static void setInfoDictionary(Dictionary info);
    static Dictionary infoDictionary();
    // A string value of the dictionary; nullopt when absent or not a string.
    static str::OptString infoString(std::string_view key);
    // "CFBundleIdentifier".
    static str::OptString bundleIdentifier();
    // The running executable's file.
    static std::string executablePath();
};

} // namespace pf
