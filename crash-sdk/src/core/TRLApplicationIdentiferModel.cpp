/*
 * Describes an executable by the identifiers and SDK versions embedded in it.
 * computeExecutableInfo() maps the file, tells ELF from Mach-O by its first bytes and lets the
 * matching reader fill m_architectureUUIDMap and the two versions. computeInstanceIdentifier()
 * then hashes that map into one identifier, so it has to run second, as initWithInstallID() does.
 * The path defaults to the running process's own executable.
 */
#include "Trellis/TRLApplicationIdentiferModel.h"

#include "Trellis/FLTElf.h"
#include "Trellis/FLTMachO.h"
#include "Trellis/TRLHelpers.h"

#include <cstring>
#include <elf.h>

namespace {

constexpr const char *kCurrentExecutable = "/proc/self/exe";

TRLApplicationIdentiferModel::Version versionOf(const FLTMachOVersion &version)
{
    return {version.major, version.minor, version.patch};
}

std::string formatted(const TRLApplicationIdentiferModel::Version &version)
{
    const FLTMachOVersion value {version.major, version.minor, version.bugfix};
    return FLTMachOFormatVersion(&value).value_or(std::string());
}

} // namespace

std::shared_ptr<TRLApplicationIdentiferModel>
TRLApplicationIdentiferModel::initWithInstallID(const std::string &installID,
                                                const IconSource &icon)
{
    return initWithInstallID(installID, kCurrentExecutable, icon);
}

// Null when the file cannot be opened. The icon source is optional; without one the icon stays
// unset.
std::shared_ptr<TRLApplicationIdentiferModel>
TRLApplicationIdentiferModel::initWithInstallID(const std::string &installID,
                                                const std::string &path, const IconSource &icon)
{
    auto model = std::make_shared<TRLApplicationIdentiferModel>();
    if (!model->computeExecutableInfo(path))
        return nullptr;
    model->computeInstanceIdentifier();
    if (icon)
        model->m_icon = icon();
    model->m_installID = installID;
    model->m_bundleIdentifier = TRLEscapedBundleIdentifier();
    return model;
}

bool TRLApplicationIdentiferModel::computeExecutableInfo()
{
    return computeExecutableInfo(kCurrentExecutable);
}

// True means that the file was opened, not that an identifier was found in it.
bool TRLApplicationIdentiferModel::computeExecutableInfo(const std::string &path)
{
    FLTMachOFile file;
    if (!FLTMachOFileInitWithPath(&file, path.c_str()))
        return false;
    // Identifiers from an earlier run would otherwise mix with the new ones and change the
    // instance identifier.
    m_architectureUUIDMap.clear();
    const auto size = static_cast<std::uint64_t>(file.size);
    // The size is tested first, so a file shorter than the four magic bytes is not read past its
    // end.
    if (size >= SELFMAG && std::memcmp(file.mappedFile, ELFMAG, SELFMAG) == 0)
        readElf(file.mappedFile, size);
    else
        readMachO(file.mappedFile, size);
    // Both readers work directly on the mapped bytes, so the mapping may go away only after they
    // return.
    FLTMachOFileDestroy(&file);
    return true;
}

void TRLApplicationIdentiferModel::readMachO(const void *address, std::uint64_t size)
{
    FLTMachOEnumerateSlicesAtAddress(address, size, [this](const FLTMachOSlice &found) {
        FLTMachOSlice slice = found;
        const std::string architecture = FLTMachOSliceGetArchitectureName(slice);
        FLTMachOEnumerateLoadCommands(&slice, [&](const FLTMachOLoadCommand &command) {
            switch (command.type) {
            case FLTMachOLoadCommandUUID:
                if (const std::uint8_t *uuid = FLTMachOGetUUID(command))
                    m_architectureUUIDMap[architecture] = TRLUUIDBytesToHexString(uuid);
                break;
            case FLTMachOLoadCommandVersionMinDesktop:
            case FLTMachOLoadCommandVersionMinPhone: {
                const auto minimum = FLTMachOGetMinimumVersion(command);
                const auto built = FLTMachOGetSDKVersion(command);
                // Taken as a pair, so that the two versions come from the same load command. With
                // several slices, the last one carrying such a command decides.
                if (minimum && built) {
                    m_minimumSDK = versionOf(*minimum);
                    m_builtSDK = versionOf(*built);
                }
                break;
            }
            default:
                break;
            }
        });
    });
}

void TRLApplicationIdentiferModel::readElf(const void *address, std::uint64_t size)
{
    FLTElfEnumerateSlicesAtAddress(address, size, [this](const FLTElfSlice &slice) {
        const std::string architecture = FLTElfSliceGetArchitectureName(slice);
        bool identified = false;
        FLTElfEnumerateNotes(slice, [&](const FLTElfNote &note) {
            // With two build ID notes the first is kept and the second leaves the map alone; it
            // merely falls through to the ABI version test.
            if (auto buildID = FLTElfGetBuildID(note); buildID && !identified) {
                // The loader and the crash records take the first one too.
                m_architectureUUIDMap[architecture] = std::move(*buildID);
                identified = true;
            } else if (const auto minimum = FLTElfGetABIVersion(note)) {
                m_minimumSDK = versionOf(*minimum);
            }
        });
        // Not read from the file: these macros give the glibc version this code was compiled
        // against, so 2.39 becomes {2, 39, 0}.
        m_builtSDK = {__GLIBC__, __GLIBC_MINOR__, 0};
    });
}

bool TRLApplicationIdentiferModel::computeInstanceIdentifier()
{
    // The map is ordered by plain comparison of the architecture names.
    std::string joined;
    // The fixed order makes the hash independent of the order of slices in the file: "arm64" with
    // "aa" and "x86_64" with "bb" hash as "aabb" either way.
    for (const auto &[architecture, identifier] : m_architectureUUIDMap)
        joined += identifier;
    m_instanceIdentifier
        = TRLSHA1HexString(joined.data(), static_cast<std::uint32_t>(joined.size()));
    return true;
}

std::string TRLApplicationIdentiferModel::builtSDKString() const
{
    return formatted(m_builtSDK);
}

std::string TRLApplicationIdentiferModel::minimumSDKString() const
{
    return formatted(m_minimumSDK);
}
