/*
 * Looks up symbols, load addresses and build IDs in an ELF file held in memory. Symbol and segment
 * queries go through a bounded view that accepts only 64-bit little-endian files and gives null
 * for others, which the queries report as no result. The build ID takes another path, through the
 * slice and note walkers, and so is not limited to that one format. Structures are read in place,
 * without byte swapping.
 */
#include "Trellis/FLTElf.h"

#include <cstring>
#include <elf.h>

namespace {

// Bounded views of the file's headers; every access checks the size.
struct ElfView
{
    const std::uint8_t *bytes;
    std::uint64_t size;

    // The gate for the rest of the view: sections, segments and their counts all start here, so a
    // rejected file looks as if it had none.
    const Elf64_Ehdr *header() const
    {
        if (size < sizeof(Elf64_Ehdr) || memcmp(bytes, ELFMAG, SELFMAG) != 0
            || bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB)
            return nullptr;
        return reinterpret_cast<const Elf64_Ehdr *>(bytes);
    }
    bool fits(std::uint64_t offset, std::uint64_t length) const
    {
        // Compares against the space left instead of adding offset and length, a sum that could
        // wrap.
        return offset <= size && length <= size - offset;
    }
    const Elf64_Shdr *section(unsigned index) const
    {
        // The entry size must match exactly, because entries are indexed and cast as Elf64_Shdr.
        const Elf64_Ehdr *h = header();
        if (!h || index >= h->e_shnum || h->e_shentsize != sizeof(Elf64_Shdr)
            || !fits(h->e_shoff + std::uint64_t(index) * sizeof(Elf64_Shdr), sizeof(Elf64_Shdr)))
            return nullptr;
        return reinterpret_cast<const Elf64_Shdr *>(bytes + h->e_shoff
                                                    + std::uint64_t(index) * sizeof(Elf64_Shdr));
    }
    const Elf64_Phdr *segment(unsigned index) const
    {
        const Elf64_Ehdr *h = header();
        if (!h || index >= h->e_phnum || h->e_phentsize != sizeof(Elf64_Phdr)
            || !fits(h->e_phoff + std::uint64_t(index) * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr)))
            return nullptr;
        return reinterpret_cast<const Elf64_Phdr *>(bytes + h->e_phoff
                                                    + std::uint64_t(index) * sizeof(Elf64_Phdr));
    }
    unsigned sectionCount() const { return header() ? header()->e_shnum : 0; }
    unsigned segmentCount() const { return header() ? header()->e_phnum : 0; }
    const Elf64_Shdr *sectionOfType(std::uint32_t type) const
    {
        for (unsigned i = 0; i < sectionCount(); ++i) {
            const Elf64_Shdr *s = section(i);
            if (s && s->sh_type == type)
                return s;
        }
        return nullptr;
    }
};

std::optional<FLTElfSymbol> searchTable(const ElfView &view, const Elf64_Shdr *table,
                                        std::uint64_t address)
{
    if (!table || table->sh_entsize != sizeof(Elf64_Sym)
        || !view.fits(table->sh_offset, table->sh_size))
        return std::nullopt;
    // A symbol table's sh_link holds the index of the string table with its names.
    const Elf64_Shdr *strings = view.section(table->sh_link);
    if (!strings || !view.fits(strings->sh_offset, strings->sh_size))
        return std::nullopt;
    const auto *symbols = reinterpret_cast<const Elf64_Sym *>(view.bytes + table->sh_offset);
    const std::uint64_t count = table->sh_size / sizeof(Elf64_Sym);
    // Two candidates are kept: a symbol whose range contains the address, and the closest function
    // that starts before it. The second serves only when nothing covers the address.
    const Elf64_Sym *covering = nullptr;
    const Elf64_Sym *nearest = nullptr;
    for (std::uint64_t i = 0; i < count; ++i) {
        const Elf64_Sym &symbol = symbols[i];
        const unsigned type = ELF64_ST_TYPE(symbol.st_info);
        if ((type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE)
            || symbol.st_shndx == SHN_UNDEF || symbol.st_value == 0 || symbol.st_name == 0
            || symbol.st_value > address)
            continue;
        if (address < symbol.st_value + symbol.st_size) {
            // Any covering symbol fills an empty slot, but only a function replaces one. If an
            // object and then a function both span 0x1000 to 0x1020, address 0x1010 resolves to
            // the function.
            if (!covering || type == STT_FUNC)
                covering = &symbol;
        } else if (type == STT_FUNC && (!nearest || symbol.st_value > nearest->st_value)) {
            // Reached by functions that end at or before the address, including those of size
            // zero. For address 0x1300, one at 0x1200 beats one at 0x1000.
            nearest = &symbol;
        }
    }
    const Elf64_Sym *found = covering ? covering : nearest;
    if (!found || found->st_name >= strings->sh_size)
        return std::nullopt;
    const char *name
        = reinterpret_cast<const char *>(view.bytes + strings->sh_offset + found->st_name);
    // Bounds the name by the end of the string table, in case its terminator is missing.
    const std::size_t limit = strings->sh_size - found->st_name;
    FLTElfSymbol result;
    result.name.assign(name, strnlen(name, limit));
    result.start = found->st_value;
    result.size = found->st_size;
    if (result.name.empty())
        return std::nullopt;
    return result;
}

} // namespace

// Program headers are compared one by one, so their order does not matter. Without a PT_LOAD
// segment the result is nullopt.
std::optional<std::uint64_t> FLTElfLowestLoadAddress(const void *bytes, std::uint64_t size)
{
    const ElfView view {static_cast<const std::uint8_t *>(bytes), size};
    std::optional<std::uint64_t> lowest;
    for (unsigned i = 0; i < view.segmentCount(); ++i) {
        const Elf64_Phdr *segment = view.segment(i);
        if (segment && segment->p_type == PT_LOAD && (!lowest || segment->p_vaddr < *lowest))
            lowest = segment->p_vaddr;
    }
    return lowest;
}

std::optional<std::string> FLTElfFileBuildID(const void *bytes, std::uint64_t size)
{
    std::optional<std::string> found;
    FLTElfEnumerateSlicesAtAddress(bytes, size, [&](const FLTElfSlice &slice) {
        FLTElfEnumerateNotes(slice, [&](const FLTElfNote &note) {
            // The walk cannot be stopped from here, so this test keeps the first build ID and
            // ignores later ones.
            if (!found)
                found = FLTElfGetBuildID(note);
        });
    });
    return found;
}

bool FLTElfHasFullSymbolTable(const void *bytes, std::uint64_t size)
{
    const ElfView view {static_cast<const std::uint8_t *>(bytes), size};
    return view.sectionOfType(SHT_SYMTAB) != nullptr;
}

std::optional<FLTElfSymbol> FLTElfFindSymbol(const void *bytes, std::uint64_t size,
                                             std::uint64_t address, bool dynamicOnly)
{
    const ElfView view {static_cast<const std::uint8_t *>(bytes), size};
    if (!view.header())
        return std::nullopt;
    // The dynamic table is used on request or when there is no full table. An address missed in
    // the full table is not tried again in the dynamic one.
    const Elf64_Shdr *table = dynamicOnly ? nullptr : view.sectionOfType(SHT_SYMTAB);
    if (!table)
        table = view.sectionOfType(SHT_DYNSYM);
    return searchTable(view, table, address);
}
