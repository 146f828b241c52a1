#pragma once

#include "Trellis/FLTMachO.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// Reading ELF executables, the Linux counterpart of the Mach-O reader and of
// the same shape: open and map a file, walk its one "slice" (an ELF file
// holds one architecture), and walk and decode its notes (GNU build-id and
// ABI tag). Both classes and both byte orders are read; every read is
// bounded by the size handed in, so a truncated or hostile file yields no
// slice or fewer notes. The slice and note functions allocate nothing and
// keep no state; blocks are called synchronously.

// The file record and its mapping are the Mach-O reader's.
using FLTElfFile = FLTMachOFile;

struct FLTElfSlice
{
    const std::uint8_t *startAddress = nullptr; // the ELF header
    std::uint64_t size = 0; // bytes readable from startAddress
    std::uint16_t machine = 0; // e_machine
    bool is64 = false;
    bool swapped = false; // the file's byte order is not the host's
};

struct FLTElfNote
{
    std::uint32_t type = 0;
    std::string_view name; // without its terminating zero
    const std::uint8_t *description = nullptr;
    std::uint32_t descriptionSize = 0;
    bool swapped = false;
};

enum : std::uint32_t {
    FLTElfNoteGNUABITag = 1,
    FLTElfNoteGNUBuildID = 3,
};

// Longest build-id, in bytes, that the kit reports (as hex text); a longer
// note is not taken for one.
constexpr std::uint32_t FLTElfMaximumBuildIDSize = 32;

// Opens and maps a regular file of at least 16 bytes read-only; false, with
// nothing left open, when it cannot.
inline bool FLTElfFileInitWithPath(FLTElfFile *file, const char *path)
{
    return FLTMachOFileInitWithPath(file, path);
}
// The same for the running executable's file.
bool FLTElfFileInitWithCurrentImage(FLTElfFile *file);
inline void FLTElfFileDestroy(FLTElfFile *file)
{
    FLTMachOFileDestroy(file);
}

// "x86_64", "arm64", "i386", ... named from e_machine; "unknown" otherwise.
const char *FLTElfArchitectureName(std::uint16_t machine, bool is64);
const char *FLTElfSliceGetArchitectureName(const FLTElfSlice &slice);

// The build-id of a GNU build-id note as lower-case hex; nullopt for any
// other note, an empty one or one longer than FLTElfMaximumBuildIDSize.
std::optional<std::string> FLTElfGetBuildID(const FLTElfNote &note);
// Writes the same hex text (terminated) into `out`, which holds at least
// 2 * FLTElfMaximumBuildIDSize + 1 bytes; false when the note is none.
// Allocates nothing.
bool FLTElfCopyBuildID(const FLTElfNote &note, char *out);
// The oldest kernel version a GNU ABI-tag note names for Linux; nullopt for
// other notes and other systems.
std::optional<FLTMachOVersion> FLTElfGetABIVersion(const FLTElfNote &note);

namespace flt::elf {
using SliceVisitor = void (*)(void *context, const FLTElfSlice &slice);
using NoteVisitor = void (*)(void *context, const FLTElfNote &note);
void enumerateSlices(const void *address, std::uint64_t size, SliceVisitor visit, void *context);
void enumerateNotes(const FLTElfSlice &slice, NoteVisitor visit, void *context);
void enumerateNotesInRange(const void *address, std::uint64_t size, std::uint64_t alignment,
                           bool swapped, NoteVisitor visit, void *context);

template<typename Block, typename Argument>
void call(void *context, const Argument &argument)
{
    (*static_cast<Block *>(context))(argument);
}
template<typename Block>
void *contextOf(Block &block)
{
    return const_cast<void *>(static_cast<const void *>(&block));
}
} // namespace flt::elf

// Calls block(const FLTElfSlice &) once when the bytes start with an ELF
// header that fits inside `size`; not at all otherwise.
template<typename Block>
void FLTElfEnumerateSlicesAtAddress(const void *address, std::uint64_t size, Block &&block)
{
    using B = std::remove_reference_t<Block>;
    flt::elf::enumerateSlices(address, size, &flt::elf::call<B, FLTElfSlice>,
                              flt::elf::contextOf(block));
}

template<typename Block>
void FLTElfFileEnumerateSlices(const FLTElfFile *file, Block &&block)
{
    if (!file || !file->mappedFile || file->size <= 0)
        return;
    FLTElfEnumerateSlicesAtAddress(file->mappedFile, static_cast<std::uint64_t>(file->size),
                                   std::forward<Block>(block));
}

// Calls block(const FLTElfNote &) for each note of the slice's note
// segments, in file order. Segments outside the slice are skipped; a note
// that does not fit ends its segment.
template<typename Block>
void FLTElfEnumerateNotes(const FLTElfSlice &slice, Block &&block)
{
    using B = std::remove_reference_t<Block>;
    flt::elf::enumerateNotes(slice, &flt::elf::call<B, FLTElfNote>, flt::elf::contextOf(block));
}

// The same over one note segment in memory (a loaded image's PT_NOTE).
template<typename Block>
void FLTElfEnumerateNotesInRange(const void *address, std::uint64_t size, std::uint64_t alignment,
                                 Block &&block)
{
    using B = std::remove_reference_t<Block>;
    flt::elf::enumerateNotesInRange(address, size, alignment, false, &flt::elf::call<B, FLTElfNote>,
                                    flt::elf::contextOf(block));
}

// ---- symbols of a mapped 64-bit ELF file (outside crash time) ----------

struct FLTElfSymbol
{
    std::string name;
    std::uint64_t start = 0; // link-time address
    std::uint64_t size = 0;
};

// The lowest p_vaddr of the file's PT_LOAD segments: what a load address
// recorded as the image's base corresponds to.
std::optional<std::uint64_t> FLTElfLowestLoadAddress(const void *bytes, std::uint64_t size);
// The build-id of the file's .note.gnu.build-id section (or note segment),
// as lower-case hex.
std::optional<std::string> FLTElfFileBuildID(const void *bytes, std::uint64_t size);
// Whether the file has a full symbol table (.symtab), as opposed to only
// the dynamic one.
bool FLTElfHasFullSymbolTable(const void *bytes, std::uint64_t size);
// The function or object symbol that holds the link-time address: one whose
// range covers it, else the nearest one starting at or below it within the
// same section. .symtab is searched, or .dynsym when `dynamicOnly` or when
// there is no .symtab.
std::optional<FLTElfSymbol> FLTElfFindSymbol(const void *bytes, std::uint64_t size,
                                             std::uint64_t address, bool dynamicOnly = false);
