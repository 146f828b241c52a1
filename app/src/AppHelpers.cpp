#include <Corvane/AppHelpers.h>

#include <pf/HostResolver.h>
#include <pf/Strings.h>

#include <algorithm>
#include <cctype>

namespace {

constexpr const char *Placeholder = "---";

} // namespace

std::string yesNoText(std::optional<bool> value)
{
    if (!value)
        return Placeholder;
    return localizedString(*value ? "YES" : "NO");
}

std::optional<std::string> lookupTextRefusal(std::string_view text, std::string_view optionStarts)
{
    // A line break would reach whois's server as a query line of its own.
    const bool hasControl = std::any_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (hasControl)
        return localizedString("A host name, domain or address cannot contain a line break, a tab "
                               "or another control character.");
    if (text.empty() || optionStarts.find(text.front()) == std::string_view::npos)
        return std::nullopt;
    if (text.front() == '-')
        return localizedString("A host name, domain or address cannot start with \"-\": the "
                               "tool would read it as an option.");
    return localizedString("A host name, domain or address cannot start with \"")
        + std::string(1, text.front())
        + localizedString("\": the tool would read it as an option.");
}

std::optional<std::string> lookupToolArgument(std::string_view text, std::string_view optionStarts,
                                              std::string &refusal)
{
    if (const auto why = lookupTextRefusal(text, optionStarts)) {
        refusal = *why;
        return std::nullopt;
    }
    std::string trimmed = pf::str::trimWhitespace(text);
    if (trimmed.empty())
        trimmed = text;
    // Text with blanks inside is no name: free text for whois (a firm's
    // name), which goes as typed; the conversion would make one label of it.
    if (std::any_of(trimmed.begin(), trimmed.end(),
                    [](unsigned char c) { return std::isspace(c); }))
        return trimmed;
    const std::optional<std::string> ascii = pf::HostResolver::asciiName(trimmed);
    if (!ascii) {
        refusal = "\"" + trimmed
            + localizedString("\" is not a host name, domain or address: it holds a character that "
                              "none may hold, an empty label or a label longer than 63 "
                              "characters.");
        return std::nullopt;
    }
    // Full-width signs have become ASCII ones: a full-width at sign is "@".
    if (const auto why = lookupTextRefusal(*ascii, optionStarts)) {
        refusal = *why;
        return std::nullopt;
    }
    return ascii;
}
