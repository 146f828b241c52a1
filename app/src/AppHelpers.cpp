#include <Corvane/AppHelpers.h>

namespace {

constexpr const char *Placeholder = "---";

} // namespace

std::string yesNoText(std::optional<bool> value)
{
    if (!value)
        return Placeholder;
    return localizedString(*value ? "YES" : "NO");
}

std::optional<std::string> optionLikeTextRefusal(std::string_view text,
                                                 std::string_view optionStarts)
{
    if (text.empty() || optionStarts.find(text.front()) == std::string_view::npos)
        return std::nullopt;
    if (text.front() == '-')
        return localizedString("A host name, domain or address cannot start with \"-\": the "
                               "tool would read it as an option.");
    return localizedString("A host name, domain or address cannot start with \"")
        + std::string(1, text.front())
        + localizedString("\": the tool would read it as an option.");
}
