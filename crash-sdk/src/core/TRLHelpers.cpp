/*
 * Answers small questions about the running application and its host, and turns bytes into hex,
 * hash and UUID text. Most functions pass the work to the pf and FLT libraries and add only what
 * those leave open: which key wins, what stands in for a missing value, and how null pointers are
 * treated. No state is kept here, so the functions can be called in any order.
 */
#include "Trellis/TRLHelpers.h"

#include "Faultline/FLTUtilities.h"
#include "pf/HostInfo.h"
#include "pf/MainBundle.h"
#include "pf/SystemControl.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

// A boolean key of a dictionary, when present.
std::optional<bool> booleanValue(const pf::Value &value)
{
    // A missing key stays distinct from an explicit false, so the caller can go on to its next key
    // or default.
    if (value.isNull())
        return std::nullopt;
    return value.toBool();
}

} // namespace

// Replaces each slash so that the result can serve as a single path component: "a/b" becomes
// "a_b". The mapping cannot be undone, since "a_b" itself gives the same text.
std::string TRLEscapeBundleIdentifier(std::string_view identifier)
{
    std::string escaped(identifier);
    for (char &c : escaped) {
        if (c == '/')
            c = '_';
    }
    return escaped;
}

std::optional<std::string> TRLEscapedBundleIdentifier()
{
    const auto identifier = pf::MainBundle::bundleIdentifier();
    if (!identifier)
        return std::nullopt;
    return TRLEscapeBundleIdentifier(*identifier);
}

std::optional<std::string> TRLApplicationBuildVersion()
{
    return pf::MainBundle::infoString("CFBundleVersion");
}

std::optional<std::string> TRLApplicationDisplayVersion()
{
    return pf::MainBundle::infoString("CFBundleShortVersionString");
}

// Falls back from the display name to the bundle name and then to the build version; the result is
// empty only when all three are missing.
std::optional<std::string> TRLApplicationName()
{
    if (auto name = pf::MainBundle::infoString("CFBundleDisplayName"))
        return name;
    if (auto name = pf::MainBundle::infoString("CFBundleName"))
        return name;
    return TRLApplicationBuildVersion();
}

bool TRLAppStoreReceiptIsPresent()
{
    return false;
}

bool TRLApplicationIsSignedForDistribution()
{
    return pf::MainBundle::infoDictionary().get("FaultlineSignedForDistribution").toBool();
}

int TRLApplicationInstallationSource()
{
    // The receipt check is constantly false here, so 4 is not returned and the signing flag alone
    // decides between 3 and 1.
    if (TRLAppStoreReceiptIsPresent())
        return 4;
    return TRLApplicationIsSignedForDistribution() ? 3 : 1;
}

bool TRLShouldCollectDeviceIdentifiers()
{
    // The nested key is asked first, and an explicit false there ends the search even if the flat
    // key says true. With neither key present, collection is on.
    const pf::Dictionary info = pf::MainBundle::infoDictionary();
    if (const auto value = booleanValue(info.get("Trellis")["ReportIdentifiers"]))
        return *value;
    if (const auto value = booleanValue(info.get("FaultlineCollectDeviceIdentifiers")))
        return *value;
    return true;
}

TRLOperatingSystemVersionValue TRLOperatingSystemVersion()
{
    const pf::HostInfo::Version version = pf::HostInfo::current().operatingSystemVersion();
    return {version.major, version.minor, version.patch};
}

// The patch level plays no part: 10.9.5 gives 1090 and 10.10.0 gives 101000. Minor versions
// outside the table give 0, so 0 means "no number" and not "very old".
std::uint32_t TRLOperatingSystemVersionNumberFor(const TRLOperatingSystemVersionValue &version)
{
    // Only 10.x versions have a number; 13.6 is not 10.13.
    static constexpr std::array<std::pair<std::int64_t, std::uint32_t>, 8> kNumbers = {{
        {6, 1060},
        {7, 1070},
        {8, 1080},
        {9, 1090},
        {10, 101000},
        {11, 101100},
        {12, 101200},
        {13, 101300},
    }};
    if (version.major != 10)
        return 0;
    for (const auto &[minor, number] : kNumbers) {
        if (minor == version.minor)
            return number;
    }
    return 0;
}

std::uint32_t TRLOperatingSystemVersionNumber()
{
    return TRLOperatingSystemVersionNumberFor(TRLOperatingSystemVersion());
}

std::optional<std::string> TRLSysctlString(std::string_view name)
{
    return pf::SystemControl().textValue(name);
}

std::optional<std::string> TRLOSBuildVersion()
{
    return TRLSysctlString("kern.osversion");
}

std::optional<std::string> TRLHostModelName()
{
    return TRLSysctlString("hw.model");
}

// All three parts are written even when zero, as in "10.9.0".
std::string TRLOSDisplayVersionFor(const TRLOperatingSystemVersionValue &version)
{
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "."
        + std::to_string(version.patch);
}

std::string TRLOSDisplayVersion()
{
    return TRLOSDisplayVersionFor(TRLOperatingSystemVersion());
}

// The caller provides the buffer, two characters per byte plus a terminator. A null out is
// ignored; null bytes give an empty string whatever the length, so out needs room for at least one
// character.
void TRLHexEncodeBytes(const void *bytes, std::size_t length, char *out)
{
    if (!out)
        return;
    if (!bytes) {
        out[0] = '\0';
        return;
    }
    FLTHexEncodeBytes(bytes, length, out);
}

std::string TRLHexStringFromData(const pf::Data &data)
{
    // The view carries the length, so zero bytes within the data do not cut it short.
    return FLTNSDataToHexString(
        std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

std::string TRLSHA1HexString(const void *bytes, std::uint32_t length)
{
    return FLTHashBytes(bytes, length);
}

std::string TRLSHA1HexStringFromData(const pf::Data &data)
{
    return FLTHashBytes(data.data(), data.size());
}

std::string TRLUUIDBytesToHexString(const std::uint8_t bytes[16])
{
    // 16 bytes make 32 hex digits, and the terminator makes 33.
    char text[33];
    TRLHexEncodeBytes(bytes, 16, text);
    return text;
}

std::string TRLGenerateUUIDString()
{
    return FLTGenerateUUID();
}

// The data is one contiguous range, so the block runs exactly once, with offset 0 and the full
// size, also when the data is empty. Setting stop has no effect, as no further range follows.
void TRLEnumerateDataByteRanges(
    const pf::Data &data,
    const std::function<void(const std::uint8_t *bytes, std::size_t offset, std::size_t length,
                             bool &stop)> &block)
{
    bool stop = false;
    block(data.data(), 0, data.size(), stop);
}
