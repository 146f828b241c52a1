/*
 * Reads ELF images from memory without trusting their sizes: it recognizes the file header, walks
 * the program headers to the note segments, and decodes build ID and ABI notes. An accepted image
 * becomes a slice that records its width and byte order, and the note walk uses both for every
 * field it reads. Results reach the caller through a visitor with a context pointer, and notes
 * point into the image, so the image must stay mapped while they are used.
 */
#include "Trellis/FLTElf.h"

#include "FLTMappedFile.h"
#include "Faultline/FLTUtilities.h"

#include <cstring>
#include <elf.h>

namespace {

// Three 4-byte words: name size, description size and type. The name follows directly.
constexpr std::uint64_t kNoteHeaderSize = 12;
constexpr std::uint32_t kABITagLinux = 0;
constexpr std::uint32_t kABITagSize = 16;

// Offsets of the header and program header fields the reader needs, for
// the 32-bit and the 64-bit class.
struct Layout
{
    std::uint64_t headerSize;
    std::uint64_t programHeaderOffset; // e_phoff
    std::uint64_t programHeaderEntrySize; // e_phentsize
    std::uint64_t programHeaderCount; // e_phnum
    std::uint64_t entrySize; // sizeof(Phdr)
    std::uint64_t offsetField; // p_offset
    std::uint64_t fileSizeField; // p_filesz
    std::uint64_t alignField; // p_align
};

// Values follow the field order of Layout. In the 64-bit row, the file header takes 64 bytes,
// e_phoff sits at 32 and one program header takes 56.
constexpr Layout kLayout32 = {52, 28, 42, 44, 32, 4, 16, 28};
constexpr Layout kLayout64 = {64, 32, 54, 56, 56, 8, 32, 48};

// Looks at the lowest-addressed byte of a 16-bit 1, which is 1 on a little-endian host and 0 on a
// big-endian one.
bool hostIsLittleEndian()
{
    const std::uint16_t probe = 1;
    std::uint8_t first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

// An address-sized field of the file's class.
std::uint64_t readAddress(const std::uint8_t *at, bool is64, bool swapped)
{
    return is64 ? flt::readDoubleWord(at, swapped) : flt::readWord(at, swapped);
}

// Works only for powers of two, because it clears the low bits. With alignment 4, 13 becomes 16
// and 16 stays 16.
std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

} // namespace

namespace flt::elf {

void enumerateSlices(const void *address, std::uint64_t size, SliceVisitor visit, void *context)
{
    if (!address || !visit || size < EI_NIDENT)
        return;
    const auto *bytes = static_cast<const std::uint8_t *>(address);
    if (std::memcmp(bytes, ELFMAG, SELFMAG) != 0)
        return;
    const std::uint8_t elfClass = bytes[EI_CLASS];
    const std::uint8_t encoding = bytes[EI_DATA];
    if ((elfClass != ELFCLASS32 && elfClass != ELFCLASS64)
        || (encoding != ELFDATA2LSB && encoding != ELFDATA2MSB))
        return;
    FLTElfSlice slice;
    slice.is64 = elfClass == ELFCLASS64;
    if (size < (slice.is64 ? kLayout64 : kLayout32).headerSize)
        return;
    // Swapping is relative to the host: a big-endian file needs it on a little-endian machine, but
    // not on a big-endian one.
    slice.swapped = (encoding == ELFDATA2LSB) != hostIsLittleEndian();
    slice.startAddress = bytes;
    slice.size = size;
    // e_machine lies at offset 18 in both classes, so no layout is needed here.
    slice.machine = flt::readHalf(bytes + 18, slice.swapped);
    visit(context, slice);
}

void enumerateNotesInRange(const void *address, std::uint64_t size, std::uint64_t alignment,
                           bool swapped, NoteVisitor visit, void *context)
{
    if (!address || !visit)
        return;
    // Notes are padded to 4 bytes, or to 8 in segments aligned so.
    alignment = alignment == 8 ? 8 : 4;
    const auto *bytes = static_cast<const std::uint8_t *>(address);
    std::uint64_t at = 0;
    // Rounding up after the last note can put the position beyond the end. Testing that first
    // keeps the unsigned subtraction from wrapping.
    while (at <= size && size - at >= kNoteHeaderSize) {
        const std::uint64_t nameSize = flt::readWord(bytes + at, swapped);
        const std::uint64_t descriptionSize = flt::readWord(bytes + at + 4, swapped);
        const std::uint64_t name = at + kNoteHeaderSize;
        // The last note may leave out its padding, never its bytes.
        if (nameSize > size - name)
            return;
        // A note at 0 with a 4-byte name and a 20-byte description has its name at 12 and its
        // description at 16. The next note starts at 36 with alignment 4, or at 40 with alignment
        // 8.
        const std::uint64_t description = alignUp(name + nameSize, alignment);
        if (description > size || descriptionSize > size - description)
            return;
        FLTElfNote note;
        note.type = flt::readWord(bytes + at + 8, swapped);
        std::uint64_t nameLength = nameSize;
        // The stored size counts the terminator, so it is cut off here to let callers compare with
        // plain "GNU".
        while (nameLength > 0 && bytes[name + nameLength - 1] == '\0')
            --nameLength;
        note.name = std::string_view(reinterpret_cast<const char *>(bytes + name), nameLength);
        note.description = bytes + description;
        note.descriptionSize = static_cast<std::uint32_t>(descriptionSize);
        note.swapped = swapped;
        visit(context, note);
        at = alignUp(description + descriptionSize, alignment);
    }
}

void enumerateNotes(const FLTElfSlice &slice, NoteVisitor visit, void *context)
{
    if (!slice.startAddress || !visit)
        return;
    const Layout &layout = slice.is64 ? kLayout64 : kLayout32;
    if (slice.size < layout.headerSize)
        return;
    const std::uint8_t *bytes = slice.startAddress;
    const std::uint64_t table
        = readAddress(bytes + layout.programHeaderOffset, slice.is64, slice.swapped);
    const std::uint64_t entrySize
        = flt::readHalf(bytes + layout.programHeaderEntrySize, slice.swapped);
    const std::uint64_t count = flt::readHalf(bytes + layout.programHeaderCount, slice.swapped);
    // Requiring at least the known entry size also rules out a zero divisor. Larger entries are
    // accepted, and the loop steps by the file's own entry size.
    if (entrySize < layout.entrySize || table > slice.size
        || count > (slice.size - table) / entrySize)
        return;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t *entry = bytes + table + i * entrySize;
        if (flt::readWord(entry, slice.swapped) != PT_NOTE)
            continue;
        const std::uint64_t offset
            = readAddress(entry + layout.offsetField, slice.is64, slice.swapped);
        const std::uint64_t length
            = readAddress(entry + layout.fileSizeField, slice.is64, slice.swapped);
        const std::uint64_t alignment
            = readAddress(entry + layout.alignField, slice.is64, slice.swapped);
        // A segment outside the image is passed over, and later note segments are still read.
        if (offset > slice.size || length > slice.size - offset)
            continue;
        enumerateNotesInRange(bytes + offset, length, alignment, slice.swapped, visit, context);
    }
}

} // namespace flt::elf

bool FLTElfFileInitWithCurrentImage(FLTElfFile *file)
{
    return FLTElfFileInitWithPath(file, "/proc/self/exe");
}

const char *FLTElfArchitectureName(std::uint16_t machine, bool is64)
{
    switch (machine) {
    case EM_X86_64:
        return "x86_64";
    case EM_AARCH64:
        return "arm64";
    case EM_386:
        return "i386";
    case EM_ARM:
        return "arm";
    case EM_PPC64:
        return "ppc64";
    case EM_S390:
        // These machine codes are shared by both widths, so the class must decide the name.
        return is64 ? "s390x" : "s390";
    case EM_RISCV:
        return is64 ? "riscv64" : "riscv32";
    default:
        return "unknown";
    }
}

const char *FLTElfSliceGetArchitectureName(const FLTElfSlice &slice)
{
    return FLTElfArchitectureName(slice.machine, slice.is64);
}

// The buffer needs two characters per byte plus a terminator, as FLTElfGetBuildID provides. On
// false it is left untouched.
bool FLTElfCopyBuildID(const FLTElfNote &note, char *out)
{
    if (!out || note.type != FLTElfNoteGNUBuildID || note.name != "GNU" || !note.description
        || note.descriptionSize == 0 || note.descriptionSize > FLTElfMaximumBuildIDSize)
        return false;
    FLTHexEncodeBytes(note.description, note.descriptionSize, out);
    return true;
}

std::optional<std::string> FLTElfGetBuildID(const FLTElfNote &note)
{
    char text[2 * FLTElfMaximumBuildIDSize + 1];
    if (!FLTElfCopyBuildID(note, text))
        return std::nullopt;
    return std::string(text);
}

// The description is four words: the system, then the version. Words 0, 5, 4, 0 give 5.4.0, and a
// system other than Linux gives nullopt.
std::optional<FLTMachOVersion> FLTElfGetABIVersion(const FLTElfNote &note)
{
    if (note.type != FLTElfNoteGNUABITag || note.name != "GNU" || !note.description
        || note.descriptionSize < kABITagSize)
        return std::nullopt;
    if (flt::readWord(note.description, note.swapped) != kABITagLinux)
        return std::nullopt;
    return FLTMachOVersion {flt::readWord(note.description + 4, note.swapped),
                            flt::readWord(note.description + 8, note.swapped),
                            flt::readWord(note.description + 12, note.swapped)};
}
