/*
 * Gathers facts about the machine and its system once, at construction, and answers later
 * questions from the stored strings. The constructor reads the kernel's names first, then
 * os-release, which falls back on them, then the DMI and processor files. File paths are prefixed
 * with the root directory, so another tree can stand in for the real one, while uname and the
 * environment describe the running system. The static locale functions keep nothing and read the
 * environment on each call.
 */
#include "pf/HostInfo.h"

#include "pf/Files.h"
#include "pf/Strings.h"

#include <cstdlib>
#include <limits.h>
#include <optional>
#include <sys/utsname.h>
#include <unistd.h>

namespace pf {

namespace {

// Texts that firmware puts into DMI fields nobody filled in.
bool isPlaceholder(const std::string &text)
{
    static const char *const placeholders[] = {
        "To Be Filled By O.E.M.",
        "To be filled by O.E.M.",
        "Default string",
        "System Product Name",
        "System manufacturer",
        "System Version",
        "Not Specified",
        "Not Applicable",
        "None",
        "N/A",
        "Unknown",
        "0123456789",
    };
    // The whole text must match, ignoring case: "default STRING" is a placeholder, "Default string
    // 2" is not.
    for (const char *placeholder : placeholders) {
        if (str::caseInsensitiveCompare(text, placeholder) == 0)
            return true;
    }
    return false;
}

std::string unquote(std::string_view value)
{
    // Single quotes take everything between them literally, backslashes included. The size check
    // keeps a lone quote character from counting as both ends.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string out;
        // A backslash is dropped only before a backslash, dollar sign, double quote or backtick:
        // a\$b gives a$b, while a\nb keeps its backslash. Stepping i past the backslash copies the
        // escaped character without examining it again.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()
                && std::string_view("\\$\"`").find(value[i + 1]) != std::string_view::npos)
                ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

std::string environment(const char *name)
{
    const char *value = std::getenv(name);
    // An unset variable and an empty one look the same to callers, and no string is ever built
    // from a null pointer.
    return value ? value : "";
}

// The locale that governs messages, by the POSIX order of precedence.
std::string posixMessagesLocale()
{
    // An empty variable counts as unset, so LC_ALL="" with LANG=de_DE.UTF-8 yields the latter.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string value = environment(name);
        if (!value.empty())
            return value;
    }
    return {};
}

// "pt_BR.UTF-8" as "pt-BR": language and region, the form of a language tag.
std::string languageTag(std::string_view posixLocale)
{
    std::string identifier = HostInfo::localeIdentifierFromPosixLocale(posixLocale);
    return str::replaceAll(identifier, "_", "-");
}

} // namespace

HostInfo::HostInfo(std::string rootDirectory) : m_root(std::move(rootDirectory))
{
    // The paths appended later start with a slash, so trailing ones go: "/tmp/x//" becomes
    // "/tmp/x", and "/" ends up empty.
    while (m_root.size() > 1 && m_root.back() == '/')
        m_root.pop_back();
    if (m_root == "/")
        m_root.clear();
    // This must precede readOsRelease(), which copies the kernel name and release where os-release
    // gives no name or version.
    readUname();
    readOsRelease();
    readHardware();
}

const HostInfo &HostInfo::current()
{
    // Built on first use, with thread-safe initialization, and never refreshed: later changes to
    // the system don't show here.
    static const HostInfo info;
    return info;
}

HostInfo::Version HostInfo::operatingSystemVersion() const
{
    // Reads up to three dot-separated numbers and stops at the first thing that doesn't fit.
    // "22.04" sets major 22 and minor 4; "6.1.0-13" gives 6, 1, 0 and ignores the rest; "rolling"
    // sets nothing. Parts not reached keep their initial values.
    Version version;
    long *parts[] = {&version.major, &version.minor, &version.patch};
    std::string_view rest = m_osVersion;
    for (long *part : parts) {
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 0)
            break;
        *part = str::integerValue(rest.substr(0, digits));
        rest.remove_prefix(digits);
        if (rest.empty() || rest.front() != '.')
            break;
        rest.remove_prefix(1);
    }
    return version;
}

std::string HostInfo::hardwareModel() const
{
    // Joins vendor, product and version, leaving out empty or repeated parts. Vendor "ACME",
    // product "Book" and version "G2" give "ACME Book G2"; with product "Acme Book" the vendor is
    // not put in front again, as the prefix test ignores case.
    std::string product = m_productName;
    if (!m_productVersion.empty() && m_productVersion != product)
        product = product.empty() ? m_productVersion : product + " " + m_productVersion;
    if (m_hardwareVendor.empty())
        return product;
    if (product.empty())
        return m_hardwareVendor;
    if (str::toLower(product).rfind(str::toLower(m_hardwareVendor), 0) == 0)
        return product;
    return m_hardwareVendor + " " + product;
}

std::string HostInfo::hostName()
{
    // The array starts zeroed and gethostname() is told of one byte less, so the last byte stays a
    // terminator even if the name is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string HostInfo::localeIdentifier()
{
    return localeIdentifierFromPosixLocale(posixMessagesLocale());
}

std::string HostInfo::localeIdentifierFromPosixLocale(std::string_view posixLocale)
{
    std::string_view name = posixLocale;
    // Cuts the modifier, then the character set: "de_DE.UTF-8@euro" becomes "de_DE.UTF-8", then
    // "de_DE". Without the character, find() returns npos and substr() keeps the whole name.
    name = name.substr(0, name.find('@'));
    name = name.substr(0, name.find('.'));
    if (name.empty() || name == "C" || name == "POSIX")
        return "en_US";
    return std::string(name);
}

std::vector<std::string> HostInfo::preferredLanguages()
{
    std::vector<std::string> languages;
    const std::string locale = posixMessagesLocale();
    const std::string_view plain = std::string_view(locale).substr(0, locale.find_first_of(".@"));
    // As with message catalogues, LANGUAGE counts only under a real locale.
    if (!plain.empty() && plain != "C" && plain != "POSIX") {
        // LANGUAGE is a colon-separated list in order of preference, which the result keeps:
        // "pt_BR:en" gives "pt-BR", "en".
        for (const std::string &entry : str::split(environment("LANGUAGE"), ":")) {
            if (!entry.empty())
                languages.push_back(languageTag(entry));
        }
    }
    // The list is never empty. This fallback keeps the language alone, so "pt_BR.UTF-8" gives
    // "pt", and the C locale gives "en" by way of "en_US".
    if (languages.empty()) {
        const std::string identifier = localeIdentifier();
        languages.push_back(identifier.substr(0, identifier.find('_')));
    }
    return languages;
}

std::vector<std::pair<std::string, std::string>> HostInfo::parseOsRelease(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (const std::string &rawLine : str::split(text, "\n")) {
        const std::string line = str::trimWhitespace(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        // Only the first equals sign separates, so a value may contain more of them. Lines without
        // one, or with nothing before it, are skipped.
        const auto equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        variables.emplace_back(line.substr(0, equals), unquote(line.substr(equals + 1)));
    }
    return variables;
}

void HostInfo::readOsRelease()
{
    // The second path is tried only when the first can't be read; the two files are never merged.
    // If a key is repeated, its last value wins.
    std::optional<Data> data = files::readFile(m_root + "/etc/os-release");
    if (!data)
        data = files::readFile(m_root + "/usr/lib/os-release");
    if (data) {
        for (const auto &[key, value] : parseOsRelease(stringFromData(*data))) {
            if (key == "NAME")
                m_osName = value;
            else if (key == "VERSION_ID")
                m_osVersion = value;
            else if (key == "PRETTY_NAME")
                m_osPrettyName = value;
        }
    }
    // The order matters: the pretty name is composed last, from a name and version that may
    // themselves have just come from the kernel. Trimming removes the stray space when either is
    // empty.
    if (m_osName.empty())
        m_osName = m_kernelName;
    if (m_osVersion.empty())
        m_osVersion = m_kernelRelease;
    if (m_osPrettyName.empty())
        m_osPrettyName = str::trimWhitespace(m_osName + " " + m_osVersion);
}

void HostInfo::readUname()
{
    struct utsname names;
    if (::uname(&names) != 0)
        return;
    m_kernelName = names.sysname;
    m_kernelRelease = names.release;
    m_kernelVersion = names.version;
    m_machine = names.machine;
}

void HostInfo::readHardware()
{
    const std::string dmi = "/sys/class/dmi/id/";
    m_hardwareVendor = readFirstLine(dmi + "sys_vendor");
    m_productName = readFirstLine(dmi + "product_name");
    m_productVersion = readFirstLine(dmi + "product_version");
    // Placeholders are cleared here so that hardwareModel() treats them like missing fields.
    for (std::string *field : {&m_hardwareVendor, &m_productName, &m_productVersion}) {
        if (isPlaceholder(*field))
            field->clear();
    }

    if (auto cpuinfo = files::readFile(m_root + "/proc/cpuinfo")) {
        // The file repeats its entries for each logical processor; the first "model name" is
        // enough. If no line has that key, the brand is left untouched.
        for (const std::string &line : str::split(stringFromData(*cpuinfo), "\n")) {
            const auto colon = line.find(':');
            if (colon != std::string::npos
                && str::trimWhitespace(line.substr(0, colon)) == "model name") {
                m_cpuBrand = str::trimWhitespace(line.substr(colon + 1));
                break;
            }
        }
    }
}

std::string HostInfo::readFirstLine(const std::string &relativePath) const
{
    auto data = files::readFile(m_root + relativePath);
    if (!data)
        return {};
    // Without a newline the whole text is taken. An unreadable file and a blank first line both
    // give an empty string.
    const std::string text = stringFromData(*data);
    return str::sanitizeUtf8(str::trimWhitespaceAndNewlines(text.substr(0, text.find('\n'))));
}

} // namespace pf
