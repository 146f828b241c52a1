#include <CorvaneCommon/Texts.h>

#include <pf/ByteCountFormatter.h>

#include <QCoreApplication>

#include <mutex>

namespace {

constexpr const char *Placeholder = "---";

} // namespace

std::string localizedString(std::string_view key)
{
    // The copy ends in a null character, which a string_view need not have and translate() needs.
    const std::string source(key);
    return QCoreApplication::translate(DefaultStringTable, source.c_str()).toStdString();
}

std::string byteCountText(std::int64_t count)
{
    // Negative counts take this branch too. 1024 still reads as zero; 1025 is the first count the
    // formatter sees.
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

std::string unsignedByteCountText(std::uint64_t count)
{
    if (count < 1025)
        return byteCountText(0);
    static pf::ByteCountFormatter shared;
    static std::mutex sharedMutex;
    std::lock_guard lock(sharedMutex);
    shared.setAllowsNonnumericFormatting(false);
    return shared.stringFromUnsignedByteCount(count);
}

std::string placeholderIfMissing(const std::optional<std::string> &text)
{
    return text ? *text : Placeholder;
}
