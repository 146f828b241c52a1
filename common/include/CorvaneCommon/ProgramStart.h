#pragma once

#include <pf/Error.h>

#include <string>
#include <string_view>

// Start-up steps shared by the programs.

// Gives the platform the program's information dictionary (the property
// list at the resource path `resource`, such as ":/corvane/Info.plist"),
// whose identifier is the user-defaults domain. False, with the error, when
// the resource is missing or malformed.
bool loadProgramInformation(std::string_view resource, pf::OptError &error);

// Installs the translations "<qmPrefix><language>.qm" under ":/i18n" for
// the first of the preferred languages that has one
// (pf::HostInfo::preferredLanguages()); without one every text reads as its
// English key. Answers the language installed.
std::string installTranslations(std::string_view qmPrefix);
