#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The text of the "NLNetworking" string table for an English text, or the
// English text itself when the table has no translation.
std::string NLLocalizedString(std::string_view english);

// The translated format with its "%@" and "%ld" placeholders filled, in
// order, with the arguments.
std::string NLLocalizedFormat(std::string_view englishFormat,
                              std::initializer_list<std::string> arguments);
