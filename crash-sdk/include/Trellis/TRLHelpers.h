#pragma once

#include "pf/Data.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the SDK tells its servers about the application and the host. Every
// helper reads the main bundle or the system afresh; a missing value is
// nullopt (or 0, or false) and the caller leaves its field out.

// Application information, from the main bundle's information dictionary.
std::optional<std::string> TRLEscapedBundleIdentifier();
std::string TRLEscapeBundleIdentifier(std::string_view identifier);
std::optional<std::string> TRLApplicationBuildVersion();
std::optional<std::string> TRLApplicationDisplayVersion();
std::optional<std::string> TRLApplicationName();
// There is no store receipt on Linux: always false.
bool TRLAppStoreReceiptIsPresent();
bool TRLApplicationIsSignedForDistribution();
// 4 with a store receipt, else 3 when signed for distribution, else 1.
int TRLApplicationInstallationSource();
bool TRLShouldCollectDeviceIdentifiers();

// Host information.
struct TRLOperatingSystemVersionValue
{
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;
};
TRLOperatingSystemVersionValue TRLOperatingSystemVersion();
// 1060 ... 101300 for the versions 10.6 to 10.13; 0 for every other
// version, whatever its minor number.
std::uint32_t TRLOperatingSystemVersionNumber();
std::uint32_t TRLOperatingSystemVersionNumberFor(const TRLOperatingSystemVersionValue &version);
std::optional<std::string> TRLSysctlString(std::string_view name);
std::optional<std::string> TRLOSBuildVersion();
std::optional<std::string> TRLHostModelName();
std::string TRLOSDisplayVersion();
std::string TRLOSDisplayVersionFor(const TRLOperatingSystemVersionValue &version);

// Text helpers.
// Zero-fills 2 * length + 1 bytes of `out`, then writes two lower-case
// digits per byte. No output buffer: nothing happens.
void TRLHexEncodeBytes(const void *bytes, std::size_t length, char *out);
std::string TRLHexStringFromData(const pf::Data &data);
std::string TRLSHA1HexString(const void *bytes, std::uint32_t length);
std::string TRLSHA1HexStringFromData(const pf::Data &data);
std::string TRLUUIDBytesToHexString(const std::uint8_t bytes[16]);
// A new random UUID: 36 characters, upper-case, groups 8-4-4-4-12.
std::string TRLGenerateUUIDString();
// Calls `block` with each contiguous byte range of the data (one range here)
// until it sets its stop flag.
void TRLEnumerateDataByteRanges(
    const pf::Data &data,
    const std::function<void(const std::uint8_t *bytes, std::size_t offset, std::size_t length,
                             bool &stop)> &block);
