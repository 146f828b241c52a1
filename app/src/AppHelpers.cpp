#include <Corvane/AppHelpers.h>

#include <algorithm>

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
