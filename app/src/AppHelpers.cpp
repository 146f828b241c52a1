#include <Corvane/AppHelpers.h>

#include <pf/ByteCountFormatter.h>

#include <QCoreApplication>

#include <mutex>

namespace {

constexpr const char *Placeholder = "---";

} // namespace

std::string localizedString(std::string_view key)
{
    const std::string source(key);
    return QCoreApplication::translate(DefaultStringTable, source.c_str()).toStdString();
}

std::string byteCountText(std::int64_t count)
{
    if (count < 1025) {
        // Made once, in the locale of its first use: every count up to one
        // kilobyte reads as zero kilobytes.
        static const std::string zeroText = [] {
            pf::ByteCountFormatter formatter;
            formatter.setAllowedUnits(pf::ByteCountFormatter::UseKB);
            formatter.setAllowsNonnumericFormatting(false);
            return formatter.stringFromByteCount(0);
        }();
        return zeroText;
    }
    static pf::ByteCountFormatter shared;
    static std::mutex sharedMutex;
    std::lock_guard lock(sharedMutex);
    shared.setAllowsNonnumericFormatting(false);
    return shared.stringFromByteCount(count);
}

std::string placeholderIfMissing(const std::optional<std::string> &text)
{
    return text ? *text : Placeholder;
}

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
