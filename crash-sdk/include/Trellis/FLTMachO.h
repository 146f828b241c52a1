#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

// Reading Mach-O executables, mapped from their file or loaded in memory:
// open and map a file, walk the architecture slices of a fat or thin file,
// walk the load commands of one slice and decode the few commands the kit
// needs (UUID, encryption, version minimum and SDK version).
//
// Every read is bounded by the size the caller hands in: a fat table, a
// slice, a header and each load command must lie inside it, so a truncated
// or hostile file yields fewer slices or commands, never a read past the
// mapping. Headers in the other byte order are read swapped. The slice,
// load-command and decoding functions allocate nothing and keep no state;
// the blocks are called synchronously on the caller's thread.

struct FLTMachOFile
{
    int fd = -1;
    std::int64_t size = 0;
    const void *mappedFile = nullptr;
};

struct FLTMachOSlice
{
    const std::uint8_t *startAddress = nullptr; // the Mach-O header
    std::uint64_t size = 0; // bytes readable from startAddress
    std::int32_t cpuType = 0;
    std::int32_t cpuSubtype = 0;
};

struct FLTMachOVersion
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
};

// One load command as the walk hands it out; type and size in host order.
struct FLTMachOLoadCommand
{
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    const std::uint8_t *address = nullptr;
    bool swapped = false; // the slice's fields are in the other byte order
};

enum : std::uint32_t {
    FLTMachOMagic32 = 0xFEEDFACE,
    FLTMachOMagic64 = 0xFEEDFACF,
    FLTMachOCigam32 = 0xCEFAEDFE,
    FLTMachOCigam64 = 0xCFFAEDFE,
    FLTMachOFatMagic = 0xCAFEBABE,
    FLTMachOFatCigam = 0xBEBAFECA,

    FLTMachOLoadCommandUUID = 27,
    FLTMachOLoadCommandEncryptionInfo = 33,
    FLTMachOLoadCommandVersionMinDesktop = 36,
    FLTMachOLoadCommandVersionMinPhone = 37,
};

enum : std::int32_t {
    FLTMachOCPUArchABI64 = 0x01000000,
};

// Opens and maps a regular file of at least 16 bytes read-only. False, with
// nothing left open, when it cannot; the record is cleared first.
bool FLTMachOFileInitWithPath(FLTMachOFile *file, const char *path);
// The same for the running executable's file.
bool FLTMachOFileInitWithCurrentImage(FLTMachOFile *file);
// Unmaps and closes; the record is cleared. Null: nothing.
void FLTMachOFileDestroy(FLTMachOFile *file);

// The slice of the running executable: the local architecture's CPU type
// and subtype (0 when unknown) and the main executable's loaded header.
FLTMachOSlice FLTMachOSliceGetCurrent();
// A slice holding only a header address and the bytes readable there; its
// CPU fields are filled in by FLTMachOEnumerateLoadCommands.
FLTMachOSlice FLTMachOSliceWithHeader(const void *header, std::uint64_t size);
// Path of the loaded image that holds the slice's header.
std::optional<std::string> FLTMachOSliceGetImagePath(const FLTMachOSlice *slice);
// "arm64", "x86_64", ...; "unknown" for a CPU this table does not know.
const char *FLTMachOSliceGetArchitectureName(const FLTMachOSlice &slice);
bool FLTMachOSliceIs64Bit(const FLTMachOSlice &slice);

// The command's 16 UUID bytes; null when the command is too short.
const std::uint8_t *FLTMachOGetUUID(const FLTMachOLoadCommand &command);
bool FLTMachOGetEncrypted(const FLTMachOLoadCommand &command);
// The "version" and "sdk" fields of a version-minimum command; nullopt when
// the command is too short.
std::optional<FLTMachOVersion> FLTMachOGetMinimumVersion(const FLTMachOLoadCommand &command);
std::optional<FLTMachOVersion> FLTMachOGetSDKVersion(const FLTMachOLoadCommand &command);
// "%d.%d.%d"; nullopt for no version.
std::optional<std::string> FLTMachOFormatVersion(const FLTMachOVersion *version);

namespace flt::macho {
using SliceVisitor = void (*)(void *context, const FLTMachOSlice &slice);
using CommandVisitor = void (*)(void *context, const FLTMachOLoadCommand &command);
void enumerateSlices(const void *address, std::uint64_t size, SliceVisitor visit, void *context);
void enumerateLoadCommands(FLTMachOSlice *slice, CommandVisitor visit, void *context);
} // namespace flt::macho

// Calls block(const FLTMachOSlice &) for each slice of the bytes at
// `address`: each entry of a fat table in file order (entries that do not
// lie inside `size` are skipped; a table that does not fit gives none), or
// once for a thin file, with CPU type and subtype 0 when its magic is not a
// Mach-O one.
template<typename Block>
void FLTMachOEnumerateSlicesAtAddress(const void *address, std::uint64_t size, Block &&block)
{
    using B = std::remove_reference_t<Block>;
    flt::macho::enumerateSlices(
        address, size,
        [](void *context, const FLTMachOSlice &slice) { (*static_cast<B *>(context))(slice); },
        const_cast<void *>(static_cast<const void *>(&block)));
}

template<typename Block>
void FLTMachOFileEnumerateSlices(const FLTMachOFile *file, Block &&block)
{
    if (!file || !file->mappedFile || file->size <= 0)
        return;
    FLTMachOEnumerateSlicesAtAddress(file->mappedFile, static_cast<std::uint64_t>(file->size),
                                     std::forward<Block>(block));
}

// Calls block(const FLTMachOLoadCommand &) for each load command of the
// slice, in order, after copying the header's CPU type and subtype into the
// slice. The walk stops at the header's command count, at the end of its
// sizeofcmds or of the slice, and at a command shorter than 8 bytes.
template<typename Block>
void FLTMachOEnumerateLoadCommands(FLTMachOSlice *slice, Block &&block)
{
    using B = std::remove_reference_t<Block>;
    flt::macho::enumerateLoadCommands(
        slice,
        [](void *context, const FLTMachOLoadCommand &command) {
            (*static_cast<B *>(context))(command);
        },
        const_cast<void *>(static_cast<const void *>(&block)));
}
