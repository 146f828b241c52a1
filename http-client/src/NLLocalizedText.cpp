/*
 * Looks up texts in the "NLNetworking" table and fills their placeholders from left to right, with
 * arguments that are already strings.
 */
#include "NLLocalizedText.h"

#include <pf/LocalizedStrings.h>

#include <array>

std::string NLLocalizedString(std::string_view english)
{
    return pf::LocalizedStrings::localizedString(english, "", "NLNetworking");
}

std::string NLLocalizedFormat(std::string_view englishFormat,
                              std::initializer_list<std::string> arguments)
{
    static constexpr std::array<std::string_view, 2> kPlaceholders = {"%@", "%ld"};
    const std::string format = NLLocalizedString(englishFormat);
    std::string text;
    auto argument = arguments.begin();
    for (std::size_t i = 0; i < format.size();) {
        bool replaced = false;
        for (std::string_view placeholder : kPlaceholders) {
            // Once the arguments run out, remaining placeholders are copied as plain text.
            // Inserted arguments go straight to the output and are not scanned, so a "%@" inside
            // one stays as it is.
            if (argument != arguments.end()
                && format.compare(i, placeholder.size(), placeholder) == 0) {
                text += *argument++;
                i += placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += format[i++];
    }
    return text;
}
