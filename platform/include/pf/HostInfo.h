#pragma once

#include "pf/PlatformExport.h"

#include <string>
#include <string_view>
#include <vector>

namespace pf {

// A description of the machine and operating system: names and versions
// from os-release and uname, the hardware model from the firmware's DMI
// tables, the processor and the user's locale.
//
// The files are read once, when the object is made, below a root directory
// ("/" normally; a fixture tree in tests). Fields that cannot be read are
// empty.
class PF_EXPORT HostInfo
{
public:
    struct Version
    {
        long major = 0;
        long minor = 0;
        long patch = 0;
    };

    explicit HostInfo(std::string rootDirectory = "/");

    // The running system, read on first use.
    static const HostInfo &current();

    // os-release NAME ("Debian GNU/Linux"), else the kernel name.
    const std::string &osName() const { return m_osName; }
    // os-release VERSION_ID ("12"), else the kernel release.
    const std::string &osVersion() const { return m_osVersion; }
    // os-release PRETTY_NAME, else name and version.
    const std::string &osPrettyName() const { return m_osPrettyName; }
    // The leading numbers of osVersion(): "12" is 12.0.0, "22.04" is 22.4.0.
    Version operatingSystemVersion() const;

    // uname: "Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC ...", "x86_64".
    const std::string &kernelName() const { return m_kernelName; }
    const std::string &kernelRelease() const { return m_kernelRelease; }
    const std::string &kernelVersion() const { return m_kernelVersion; }
    const std::string &machine() const { return m_machine; }

    // DMI sys_vendor, product_name and product_version, without the
    // placeholders that firmware leaves in unused fields.
    const std::string &hardwareVendor() const { return m_hardwareVendor; }
    const std::string &productName() const { return m_productName; }
    const std::string &productVersion() const { return m_productVersion; }
    // Vendor and product in one line ("LENOVO 20KH ThinkPad X1 Carbon 6th"),
    // the vendor left out when the product name already starts with it;
    // empty when none is known.
    std::string hardwareModel() const;
    // The processor's model name from /proc/cpuinfo.
    const std::string &cpuBrand() const { return m_cpuBrand; }

    static std::string hostName();

    // The user's locale in the form "en_US", from LC_ALL, then LC_MESSAGES,
    // then LANG; "C", "POSIX" and an unset locale count as "en_US".
    static std::string localeIdentifier();
    // The same for one POSIX locale name: the codeset and modifier are
    // dropped ("de_DE.UTF-8@euro" is "de_DE").
    static std::string localeIdentifierFromPosixLocale(std::string_view posixLocale);
    // Languages in order of preference, never empty: the entries of
    // LANGUAGE ("pt_BR:de" gives "pt-BR", "de") when the locale is not "C",
    // else the language of localeIdentifier() ("en").
    static std::vector<std::string> preferredLanguages();

    // The variables of an os-release text; values unquoted and unescaped.
    static std::vector<std::pair<std::string, std::string>> parseOsRelease(std::string_view text);

private:
    void readOsRelease();
    void readUname();
    void readHardware();
    std::string readFirstLine(const std::string &relativePath) const;

    std::string m_root;
    std::string m_osName;
    std::string m_osVersion;
    std::string m_osPrettyName;
    std::string m_kernelName;
    std::string m_kernelRelease;
    std::string m_kernelVersion;
    std::string m_machine;
    std::string m_hardwareVendor;
    std::string m_productName;
    std::string m_productVersion;
    std::string m_cpuBrand;
};

} // namespace pf
