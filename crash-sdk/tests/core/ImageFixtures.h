/*
 * Turns plain descriptions of executables into byte vectors, and can save them under a temporary
 * directory. A description is filled in first; its build step then encodes the variable part into
 * one Writer, so that sizes and offsets are known, and puts the header in front with another.
 * Override fields change only the numbers written into headers, while the bytes stay where an
 * honest file would have them. That split is what lets a test claim a false count, size or offset.
 * Byte order is fixed when a Writer is made, so payloads encoded ahead of the build must use the
 * order of the file they go into.
 */
#pragma once

// Mach-O and ELF files built byte by byte for the image-reading tests: small
// enough to read in a test's output, and free to be broken in exactly the
// way a case needs.

#include "pf/Files.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// A temporary directory removed with everything in it; or, made with
// `None`, no directory at all (its path is empty).
class TemporaryDirectory
{
public:
    // Tag type whose only use is to select the constructor that creates nothing on disk.
    struct NoDirectory
    { };
    static constexpr NoDirectory None {};

    TemporaryDirectory()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal. If it fails, the path stays empty and the destructor has nothing
        // to remove.
        char pattern[] = "/tmp/image-fixtures-XXXXXX";
        if (const char *made = ::mkdtemp(pattern))
            m_path = made;
    }
    explicit TemporaryDirectory(NoDirectory) { }
    ~TemporaryDirectory()
    {
        if (!m_path.empty())
            pf::files::removeItem(m_path);
    }
    std::string write(const std::string &name, const Bytes &bytes) const
    {
        const std::string path = m_path + "/" + name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // file is complete before its path is returned.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// Appends words in one byte order.
class Writer
{
public:
    explicit Writer(bool bigEndian) : m_bigEndian(bigEndian) { }

    Writer &word(std::uint32_t value) { return put(value, 4); }
    Writer &half(std::uint16_t value) { return put(value, 2); }
    Writer &doubleWord(std::uint64_t value) { return put(value, 8); }
    Writer &bytes(const Bytes &more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    Writer &text(const std::string &more)
    {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
        return *this;
    }
    Writer &zeros(std::size_t count)
    {
        m_bytes.insert(m_bytes.end(), count, 0);
        return *this;
    }
    // Pads with zeros up to a multiple of the alignment, counted from this writer's own first
    // byte. The alignment must not be 0. With 4, a size of 13 grows to 16 and a size of 16 stays.
    Writer &padTo(std::size_t alignment)
    {
        while (m_bytes.size() % alignment != 0)
            m_bytes.push_back(0);
        return *this;
    }
    const Bytes &result() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    // Emits the low `width` bytes of the value, most significant first for big-endian. For the
    // word 0x11223344 the shifts are 24, 16, 8, 0, giving 11 22 33 44; little-endian runs them
    // backwards and gives 44 33 22 11.
    Writer &put(std::uint64_t value, int width)
    {
        for (int i = 0; i < width; ++i) {
            const int shift = m_bigEndian ? (width - 1 - i) * 8 : i * 8;
            m_bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
        return *this;
    }

    bool m_bigEndian;
    Bytes m_bytes;
};

inline bool hostIsBigEndian()
{
    // A big-endian host stores the 1 in the second byte, so the first one reads as 0.
    const std::uint16_t probe = 1;
    return *reinterpret_cast<const std::uint8_t *>(&probe) == 0;
}

// ---- Mach-O ----

struct LoadCommand
{
    std::uint32_t type;
    Bytes payload; // after type and size
    // Since 0 means "compute it", a command claiming a size of exactly 0 cannot be described here.
    std::uint32_t sizeOverride = 0; // written instead of 8 + payload size
};

// Sixteen consecutive values, so a misplaced read shows in the result: 0xA0 gives A0 to AF. Past
// 0xFF the cast wraps to 0.
inline Bytes uuidBytes(std::uint8_t first)
{
    Bytes bytes(16);
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// Major takes the upper 16 bits, minor and patch one byte each: 10.13.6 becomes 0x000A0D06. Minor
// and patch must stay below 256 or they spill into the field above.
inline std::uint32_t packedVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch)
{
    return major << 16 | minor << 8 | patch;
}

// Description of a thin Mach-O file. Set `swapped` before adding commands whose payload holds
// words, because those are encoded when added and not in build().
struct MachO
{
    bool is64 = true;
    bool swapped = false; // fields in the other byte order than the host's
    std::int32_t cpuType = 0x01000007;
    std::int32_t cpuSubtype = 3;
    std::vector<LoadCommand> commands;
    std::int64_t commandCount = -1; // -1: the number of commands
    std::int64_t commandsSize = -1; // -1: their total size

    Bytes build() const
    {
        // On a little-endian host, `swapped` gives big-endian output, and on a big-endian host
        // little-endian.
        const bool bigEndian = hostIsBigEndian() != swapped;
        // The commands are encoded before the header, which has to state their total size.
        Writer body(bigEndian);
        for (const LoadCommand &command : commands) {
            const auto size = command.sizeOverride
                ? command.sizeOverride
                : static_cast<std::uint32_t>(8 + command.payload.size());
            body.word(command.type).word(size).bytes(command.payload);
        }
        Writer out(bigEndian);
        // The magic goes through the same writer as the other fields, so its byte sequence reveals
        // the file's byte order to a reader. These seven words make the 28-byte 32-bit header; the
        // reserved word below extends it to 32 bytes for 64-bit.
        out.word(is64 ? 0xFEEDFACF : 0xFEEDFACE)
            .word(static_cast<std::uint32_t>(cpuType))
            .word(static_cast<std::uint32_t>(cpuSubtype))
            .word(2) // executable
            .word(static_cast<std::uint32_t>(commandCount >= 0 ? commandCount : commands.size()))
            .word(static_cast<std::uint32_t>(commandsSize >= 0 ? commandsSize : body.size()))
            .word(0); // flags
        if (is64)
            out.word(0); // reserved
        return out.bytes(body.result()).result();
    }

    MachO &uuid(std::uint8_t first)
    {
        commands.push_back({27, uuidBytes(first)});
        return *this;
    }
    MachO &versionMinimum(std::uint32_t type, std::uint32_t version, std::uint32_t sdk)
    {
        // Must match the order build() will choose, as the payload is copied there unchanged.
        Writer payload(hostIsBigEndian() != swapped);
        payload.word(version).word(sdk);
        commands.push_back({type, payload.result()});
        return *this;
    }
};

struct FatEntry
{
    std::int32_t cpuType;
    std::int32_t cpuSubtype;
    Bytes slice;
    // Here and below, -1 keeps the true value; anything from 0 up is written into the entry
    // without moving the slice.
    std::int64_t offsetOverride = -1;
    std::int64_t sizeOverride = -1;
};

inline MachO machO(std::int32_t cpuType, std::int32_t cpuSubtype, bool is64 = true,
                   bool swapped = false)
{
    MachO m;
    m.cpuType = cpuType;
    m.cpuSubtype = cpuSubtype;
    m.is64 = is64;
    m.swapped = swapped;
    return m;
}

// A fat file, big-endian as on disk unless `hostOrder`; slices 16-aligned.
inline Bytes fat(const std::vector<FatEntry> &entries, std::int64_t countOverride = -1,
                 bool hostOrder = false)
{
    Writer out(hostOrder ? hostIsBigEndian() : true);
    out.word(0xCAFEBABE)
        .word(static_cast<std::uint32_t>(countOverride >= 0 ? countOverride : entries.size()));
    // Header of 8 bytes plus 20 per entry. Two entries end at 48, already a multiple of 16; one
    // entry ends at 28, so its slice starts at 32.
    std::size_t offset = 8 + 20 * entries.size();
    std::vector<std::size_t> offsets;
    for (const FatEntry &entry : entries) {
        offset = (offset + 15) / 16 * 16;
        offsets.push_back(offset);
        offset += entry.slice.size();
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FatEntry &entry = entries[i];
        // Five words per entry; the last one, 4, is the alignment as a power of two, 2^4 = 16.
        out.word(static_cast<std::uint32_t>(entry.cpuType))
            .word(static_cast<std::uint32_t>(entry.cpuSubtype))
            .word(static_cast<std::uint32_t>(entry.offsetOverride >= 0 ? entry.offsetOverride
                                                                       : offsets[i]))
            .word(static_cast<std::uint32_t>(entry.sizeOverride >= 0 ? entry.sizeOverride
                                                                     : entry.slice.size()))
            .word(4);
    }
    // Padding before each slice repeats the rounding done above, so slices land on the computed
    // offsets. Nothing is padded after the last one.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out.padTo(16);
        out.bytes(entries[i].slice);
    }
    return out.result();
}

// ---- ELF ----

struct Note
{
    std::uint32_t type;
    std::string name; // written with its terminating zero
    Bytes description;
};

struct NoteSegment
{
    std::vector<Note> notes;
    // Used both as the segment's p_align and as the padding inside and between its notes.
    std::uint64_t alignment = 4;
    std::int64_t sizeOverride = -1; // p_filesz instead of the notes' size
};

struct Elf
{
    bool is64 = true;
    bool bigEndian = false;
    std::uint16_t machine = 62; // x86-64
    std::vector<NoteSegment> segments;
    // Changes only the offset stated in the header; the table itself still follows the header
    // directly.
    std::int64_t tableOffsetOverride = -1;
    std::int64_t truncateTo = -1;

    Bytes build() const
    {
        const std::size_t headerSize = is64 ? 64 : 52;
        const std::size_t entrySize = is64 ? 56 : 32;
        Writer notes(bigEndian);
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        // File offset of the first note: 64 + 56 = 120 for a 64-bit file with one segment.
        const std::size_t notesStart = headerSize + entrySize * segments.size();
        for (const NoteSegment &segment : segments) {
            notes.padTo(segment.alignment);
            const std::size_t start = notes.size();
            for (const Note &note : segment.notes) {
                // The stated name size counts the terminating zero, so "GNU" gives 4. With a
                // 20-byte description the note takes 12 + 4 + 20 = 36 bytes.
                notes.word(static_cast<std::uint32_t>(note.name.size() + 1))
                    .word(static_cast<std::uint32_t>(note.description.size()))
                    .word(note.type)
                    .text(note.name)
                    .zeros(1)
                    .padTo(segment.alignment)
                    .bytes(note.description)
                    .padTo(segment.alignment);
            }
            ranges.push_back({notesStart + start, notes.size() - start});
        }

        Writer out(bigEndian);
        out.bytes({0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1),
                   static_cast<std::uint8_t>(bigEndian ? 2 : 1), 1, 0})
            .zeros(8)
            .half(2) // executable
            .half(machine)
            .word(1);
        const std::uint64_t table = tableOffsetOverride >= 0
            ? static_cast<std::uint64_t>(tableOffsetOverride)
            : headerSize;
        // Entry point, program header table and section header table offsets are 8 bytes wide in
        // 64-bit files and 4 in 32-bit ones.
        if (is64)
            out.doubleWord(0).doubleWord(table).doubleWord(0);
        else
            out.word(0).word(static_cast<std::uint32_t>(table)).word(0);
        out.word(0)
            .half(static_cast<std::uint16_t>(headerSize))
            .half(static_cast<std::uint16_t>(entrySize))
            .half(static_cast<std::uint16_t>(segments.size()))
            .half(is64 ? 64 : 40)
            .half(0)
            .half(0);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const auto [offset, length] = ranges[i];
            const std::uint64_t fileSize = segments[i].sizeOverride >= 0
                ? static_cast<std::uint64_t>(segments[i].sizeOverride)
                : length;
            // The two classes order the fields differently: the flags come second in a 64-bit
            // program header but next to last in a 32-bit one.
            if (is64) {
                out.word(4)
                    .word(4) // PT_NOTE, readable
                    .doubleWord(offset)
                    .doubleWord(offset)
                    .doubleWord(offset)
                    .doubleWord(fileSize)
                    .doubleWord(fileSize)
                    .doubleWord(segments[i].alignment);
            } else {
                out.word(4)
                    .word(static_cast<std::uint32_t>(offset))
                    .word(static_cast<std::uint32_t>(offset))
                    .word(static_cast<std::uint32_t>(offset))
                    .word(static_cast<std::uint32_t>(fileSize))
                    .word(static_cast<std::uint32_t>(fileSize))
                    .word(4)
                    .word(static_cast<std::uint32_t>(segments[i].alignment));
            }
        }
        Bytes bytes = out.bytes(notes.result()).result();
        // Cuts the finished file, so its headers go on describing the full length.
        if (truncateTo >= 0)
            bytes.resize(static_cast<std::size_t>(truncateTo));
        return bytes;
    }
};

inline Elf elf(std::vector<NoteSegment> segments, std::uint16_t machine = 62, bool is64 = true,
               bool bigEndian = false)
{
    Elf e;
    e.segments = std::move(segments);
    e.machine = machine;
    e.is64 = is64;
    e.bigEndian = bigEndian;
    return e;
}

inline Bytes sequence(std::size_t length, std::uint8_t first)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

inline Note buildIDNote(const Bytes &identifier)
{
    return {3, "GNU", identifier};
}

// The words are encoded here, so `bigEndian` must equal that of the Elf the note is put in.
inline Note abiTagNote(bool bigEndian, std::uint32_t os, std::uint32_t major, std::uint32_t minor,
                       std::uint32_t patch)
{
    Writer description(bigEndian);
    description.word(os).word(major).word(minor).word(patch);
    return {1, "GNU", description.result()};
}

} // namespace fixtures
