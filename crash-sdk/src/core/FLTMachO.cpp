/*
 * Reads Mach-O data on a host whose own images are found through dl_iterate_phdr. Slices are
 * enumerated from a thin or fat file, each slice's load commands are then walked, and small
 * accessors decode UUID, encryption and version fields from one command. Slices and commands are
 * views into the caller's bytes, so those must outlive them. Other functions describe the running
 * program's image, find the path of the file behind an address, and map a file until it is
 * destroyed.
 */
#include "Trellis/FLTMachO.h"

#include "FLTMappedFile.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <link.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t kMinimumFileSize = 16;
constexpr std::uint64_t kFatHeaderSize = 8;
// Five 4-byte words: CPU type, subtype, offset, size and alignment.
constexpr std::uint64_t kFatEntrySize = 20;
constexpr std::uint64_t kHeaderSize32 = 28;
constexpr std::uint64_t kHeaderSize64 = 32;
constexpr std::uint32_t kLoadCommandHeaderSize = 8;
// The top byte of a subtype carries capability flags, not the model. Subtype 0x80000002 is reduced
// to 2 before the table lookup.
constexpr std::int32_t kSubtypeCapabilityMask = static_cast<std::int32_t>(0xFF000000);

constexpr std::int32_t kCPUTypeX86 = 7;
constexpr std::int32_t kCPUTypeARM = 12;
constexpr std::int32_t kCPUTypePowerPC = 18;
constexpr std::int32_t kCPUArchABI64_32 = 0x02000000;

struct Architecture
{
    std::int32_t cpuType;
    std::int32_t cpuSubtype;
    const char *name;
};

// The first entry of each CPU type is its generic one, which names a slice
// whose subtype this table does not list.
constexpr std::array<Architecture, 21> kArchitectures = {{
    {kCPUTypeX86, 3, "i386"},
    {kCPUTypeX86, 4, "i486"},
    {kCPUTypeX86 | FLTMachOCPUArchABI64, 3, "x86_64"},
    {kCPUTypeX86 | FLTMachOCPUArchABI64, 8, "x86_64h"},
    {kCPUTypeARM, 0, "arm"},
    {kCPUTypeARM, 6, "armv6"},
    {kCPUTypeARM, 9, "armv7"},
    {kCPUTypeARM, 10, "armv7f"},
    {kCPUTypeARM, 11, "armv7s"},
    {kCPUTypeARM, 12, "armv7k"},
    {kCPUTypeARM, 13, "armv8"},
    {kCPUTypeARM, 14, "armv6m"},
    {kCPUTypeARM, 15, "armv7m"},
    {kCPUTypeARM, 16, "armv7em"},
    {kCPUTypeARM | FLTMachOCPUArchABI64, 0, "arm64"},
    {kCPUTypeARM | FLTMachOCPUArchABI64, 1, "arm64v8"},
    {kCPUTypeARM | FLTMachOCPUArchABI64, 2, "arm64e"},
    {kCPUTypeARM | kCPUArchABI64_32, 1, "arm64_32"},
    {kCPUTypePowerPC, 0, "ppc"},
    {kCPUTypePowerPC, 10, "ppc7400"},
    {kCPUTypePowerPC | FLTMachOCPUArchABI64, 0, "ppc64"},
}};

struct HeaderKind
{
    bool valid = false;
    bool is64 = false;
    bool swapped = false;
};

// Expects the magic as read in host order. A reversed constant means that the file has the other
// byte order, so its remaining fields need swapping.
HeaderKind headerKind(std::uint32_t magic)
{
    switch (magic) {
    case FLTMachOMagic32:
        return {true, false, false};
    case FLTMachOMagic64:
        return {true, true, false};
    case FLTMachOCigam32:
        return {true, false, true};
    case FLTMachOCigam64:
        return {true, true, true};
    default:
        return {};
    }
}

// The caller must have checked that the 8-byte fat header fits, or the subtraction below would
// wrap. A 48-byte file has room for (48 - 8) / 20 = 2 entries, so a count of 3 is refused.
void visitFatEntries(const std::uint8_t *bytes, std::uint64_t size, bool swapped,
                     flt::macho::SliceVisitor visit, void *context)
{
    const std::uint64_t count = flt::readWord(bytes + 4, swapped);
    // A count the file cannot hold is not a fat table worth reading.
    if (count > (size - kFatHeaderSize) / kFatEntrySize)
        return;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t *entry = bytes + kFatHeaderSize + i * kFatEntrySize;
        const std::uint64_t offset = flt::readWord(entry + 8, swapped);
        const std::uint64_t length = flt::readWord(entry + 12, swapped);
        // Skips just this entry if its range leaves the file or cannot hold a magic number. In a
        // 100-byte file, offset 60 with length 50 fails, as only 40 bytes remain.
        if (offset >= size || length > size - offset || length < sizeof(std::uint32_t))
            continue;
        FLTMachOSlice slice;
        slice.startAddress = bytes + offset;
        slice.size = length;
        // The CPU fields come from the fat table here; enumerateLoadCommands later overwrites them
        // from the slice's own header.
        slice.cpuType = static_cast<std::int32_t>(flt::readWord(entry, swapped));
        slice.cpuSubtype = static_cast<std::int32_t>(flt::readWord(entry + 4, swapped));
        visit(context, slice);
    }
}

// The main program's image, which dl_iterate_phdr always reports first.
struct MainImage
{
    const std::uint8_t *header = nullptr;
    std::uint64_t size = 0;
};

MainImage mainImage()
{
    MainImage image;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *found = static_cast<MainImage *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                // The loadable segment at file offset 0 is the one that maps the file's header.
                // The size is that segment's file-backed part, not the whole file. Without such a
                // segment the image stays null with size 0.
                if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
                    found->header
                        = reinterpret_cast<const std::uint8_t *>(info->dlpi_addr + segment.p_vaddr);
                    found->size = segment.p_filesz;
                    break;
                }
            }
            // A nonzero return ends the iteration, so only the first image is examined.
            return 1;
        },
        &image);
    return image;
}

// The found flag is separate from the path because the main program matches with an empty name.
struct ImageLookup
{
    std::uintptr_t address = 0;
    bool found = false;
    std::string path;
};

} // namespace

namespace flt::macho {

void enumerateSlices(const void *address, std::uint64_t size, SliceVisitor visit, void *context)
{
    if (!address || !visit || size < sizeof(std::uint32_t))
        return;
    const auto *bytes = static_cast<const std::uint8_t *>(address);
    // Read unswapped on purpose: whether the value matches the normal or the reversed constant is
    // what reveals the byte order.
    const std::uint32_t magic = flt::readWord(bytes, false);
    if (magic == FLTMachOFatMagic || magic == FLTMachOFatCigam) {
        if (size >= kFatHeaderSize)
            visitFatEntries(bytes, size, magic == FLTMachOFatCigam, visit, context);
        return;
    }
    FLTMachOSlice slice;
    slice.startAddress = bytes;
    slice.size = size;
    const HeaderKind kind = headerKind(magic);
    // A thin file with an unknown magic or a short header is still visited as one slice, only
    // without CPU fields taken from it.
    if (kind.valid && size >= (kind.is64 ? kHeaderSize64 : kHeaderSize32)) {
        slice.cpuType = static_cast<std::int32_t>(flt::readWord(bytes + 4, kind.swapped));
        slice.cpuSubtype = static_cast<std::int32_t>(flt::readWord(bytes + 8, kind.swapped));
    }
    visit(context, slice);
}

// Takes the slice by pointer because it fills in the CPU type and subtype from the header, before
// the first visit. Visitors can therefore rely on them.
void enumerateLoadCommands(FLTMachOSlice *slice, CommandVisitor visit, void *context)
{
    if (!slice || !visit || !slice->startAddress || slice->size < sizeof(std::uint32_t))
        return;
    const std::uint8_t *header = slice->startAddress;
    const HeaderKind kind = headerKind(flt::readWord(header, false));
    if (!kind.valid)
        return;
    const std::uint64_t headerSize = kind.is64 ? kHeaderSize64 : kHeaderSize32;
    if (slice->size < headerSize)
        return;
    slice->cpuType = static_cast<std::int32_t>(flt::readWord(header + 4, kind.swapped));
    slice->cpuSubtype = static_cast<std::int32_t>(flt::readWord(header + 8, kind.swapped));
    const std::uint32_t count = flt::readWord(header + 16, kind.swapped);
    const std::uint64_t commandsSize = flt::readWord(header + 20, kind.swapped);

    const std::uint8_t *at = header + headerSize;
    // The declared command size is capped by what the slice holds. With a 64-bit header in a
    // 100-byte slice, a declared 200 becomes 100 - 32 = 68.
    std::uint64_t remaining = std::min(commandsSize, slice->size - headerSize);
    for (std::uint32_t i = 0; i < count && remaining >= kLoadCommandHeaderSize; ++i) {
        FLTMachOLoadCommand command;
        command.type = flt::readWord(at, kind.swapped);
        command.size = flt::readWord(at + 4, kind.swapped);
        command.address = at;
        command.swapped = kind.swapped;
        // Ends the whole walk, since the next command can only be found through this size. A size
        // of 0 would revisit the same command, and one above the remainder would leave the slice.
        if (command.size < kLoadCommandHeaderSize || command.size > remaining)
            return;
        visit(context, command);
        at += command.size;
        remaining -= command.size;
    }
}

} // namespace flt::macho

// Overwrites the structure before mapping, so a file that is already open must be destroyed first
// or its mapping is lost.
bool FLTMachOFileInitWithPath(FLTMachOFile *file, const char *path)
{
    if (!file || !path)
        return false;
    *file = FLTMachOFile {};
    return flt::mapReadOnlyFile(path, kMinimumFileSize, &file->fd, &file->size, &file->mappedFile);
}

// Gets the path by looking up the address of the main image, then maps the file from disk instead
// of using the loaded segments.
bool FLTMachOFileInitWithCurrentImage(FLTMachOFile *file)
{
    const FLTMachOSlice current = FLTMachOSliceGetCurrent();
    const std::optional<std::string> path = FLTMachOSliceGetImagePath(&current);
    if (!path)
        return false;
    return FLTMachOFileInitWithPath(file, path->c_str());
}

// Clearing the structure afterwards leaves no stale descriptor or pointer behind. Slices taken
// from the mapping are invalid from here on.
void FLTMachOFileDestroy(FLTMachOFile *file)
{
    if (!file)
        return;
    flt::unmapFile(file->fd, file->size, file->mappedFile);
    *file = FLTMachOFile {};
}

// The CPU fields are fixed by the compile target, not read from the image. On a target not listed
// they keep their defaults.
FLTMachOSlice FLTMachOSliceGetCurrent()
{
    FLTMachOSlice slice;
#if defined(__x86_64__)
    slice.cpuType = kCPUTypeX86 | FLTMachOCPUArchABI64;
    slice.cpuSubtype = 3;
#elif defined(__i386__)
    slice.cpuType = kCPUTypeX86;
    slice.cpuSubtype = 3;
#elif defined(__aarch64__)
    slice.cpuType = kCPUTypeARM | FLTMachOCPUArchABI64;
    slice.cpuSubtype = 0;
#elif defined(__arm__)
    slice.cpuType = kCPUTypeARM;
    slice.cpuSubtype = 9;
#endif
    const MainImage image = mainImage();
    slice.startAddress = image.header;
    slice.size = image.size;
    return slice;
}

// A null header forces the size to 0, so the slice never claims bytes it does not have.
FLTMachOSlice FLTMachOSliceWithHeader(const void *header, std::uint64_t size)
{
    FLTMachOSlice slice;
    slice.startAddress = static_cast<const std::uint8_t *>(header);
    slice.size = header ? size : 0;
    return slice;
}

// Finds the loaded segment that contains the slice's start, so any address inside a loaded image
// works. A slice from a separately mapped file belongs to no loaded segment and gives nullopt.
std::optional<std::string> FLTMachOSliceGetImagePath(const FLTMachOSlice *slice)
{
    if (!slice || !slice->startAddress)
        return std::nullopt;
    ImageLookup lookup;
    lookup.address = reinterpret_cast<std::uintptr_t>(slice->startAddress);
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *search = static_cast<ImageLookup *>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                // The lower bound is tested first so that the subtraction cannot wrap. The end is
                // exclusive: a segment at 0x1000 of size 0x200 holds 0x11FF but not 0x1200.
                if (segment.p_type != PT_LOAD || search->address < start
                    || search->address - start >= segment.p_memsz)
                    continue;
                search->found = true;
                if (info->dlpi_name && info->dlpi_name[0])
                    search->path = info->dlpi_name;
                return 1;
            }
            return 0;
        },
        &lookup);
    if (!lookup.found)
        return std::nullopt;
    if (!lookup.path.empty())
        return lookup.path;
    // The loader gives the main program no name; its file is the process's
    // executable.
    char path[PATH_MAX];
    // The call adds no terminator, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::nullopt;
    return std::string(path, static_cast<std::size_t>(length));
}

// An exact subtype match wins; otherwise the first table row of the CPU type is used. A 32-bit ARM
// slice with subtype 99 is "arm", and an unlisted CPU type is "unknown".
const char *FLTMachOSliceGetArchitectureName(const FLTMachOSlice &slice)
{
    const std::int32_t subtype = slice.cpuSubtype & ~kSubtypeCapabilityMask;
    const char *generic = nullptr;
    for (const Architecture &architecture : kArchitectures) {
        if (architecture.cpuType != slice.cpuType)
            continue;
        if (architecture.cpuSubtype == subtype)
            return architecture.name;
        if (!generic)
            generic = architecture.name;
    }
    return generic ? generic : "unknown";
}

// Tests only the 64-bit ABI flag. The arm64_32 type carries a different flag, so it counts as not
// 64-bit.
bool FLTMachOSliceIs64Bit(const FLTMachOSlice &slice)
{
    return (slice.cpuType & FLTMachOCPUArchABI64) != 0;
}

// The 16 UUID bytes follow the 8-byte command header, hence the minimum of 24. The command's type
// is not checked, so the caller must pass a UUID command. The pointer refers to the slice's
// memory.
const std::uint8_t *FLTMachOGetUUID(const FLTMachOLoadCommand &command)
{
    if (!command.address || command.size < 24)
        return nullptr;
    return command.address + 8;
}

// The word at offset 16 is the encryption identifier, where 0 means not encrypted. The caller must
// have chosen an encryption command; one too short to hold the word reports false.
bool FLTMachOGetEncrypted(const FLTMachOLoadCommand &command)
{
    if (!command.address || command.size < 20)
        return false;
    return flt::readWord(command.address + 16, command.swapped) != 0;
}

namespace {

// The major version takes the upper 16 bits, minor and patch one byte each: 0x000A0F02 gives
// 10.15.2. A command too short for the word gives nullopt.
std::optional<FLTMachOVersion> versionAt(const FLTMachOLoadCommand &command, std::uint32_t offset)
{
    if (!command.address || command.size < offset + 4)
        return std::nullopt;
    const std::uint32_t packed = flt::readWord(command.address + offset, command.swapped);
    return FLTMachOVersion {packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF};
}

} // namespace

// Offsets 8 here and 12 for the SDK match the LC_VERSION_MIN commands. Neither function checks the
// type, so the caller has to select the command.
std::optional<FLTMachOVersion> FLTMachOGetMinimumVersion(const FLTMachOLoadCommand &command)
{
    return versionAt(command, 8);
}

std::optional<FLTMachOVersion> FLTMachOGetSDKVersion(const FLTMachOLoadCommand &command)
{
    return versionAt(command, 12);
}

// Always writes three parts, zeros included, as in "11.0.0".
std::optional<std::string> FLTMachOFormatVersion(const FLTMachOVersion *version)
{
    if (!version)
        return std::nullopt;
    return std::to_string(version->major) + "." + std::to_string(version->minor) + "."
        + std::to_string(version->patch);
}
