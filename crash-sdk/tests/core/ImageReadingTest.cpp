// Reading executables: Mach-O slices, load commands and their decoding on
// files built byte by byte (well-formed, truncated and hostile), and the ELF
// reader on such files and on this test program itself.

#include "ImageFixtures.h"

#include "Trellis/FLTElf.h"
#include "Trellis/FLTMachO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// What a test compares of a slice: an offset in place of the address, so that expectations can be
// written as constants.
struct SeenSlice
{
    std::ptrdiff_t offset;
    std::uint64_t size;
    std::int32_t cpuType;
    std::int32_t cpuSubtype;
    bool operator==(const SeenSlice &) const = default;
};

// GoogleTest prints values through this operator when a comparison fails. The cpu type is in hex,
// and std::dec restores the stream for what follows.
std::ostream &operator<<(std::ostream &out, const SeenSlice &slice)
{
    return out << "{offset " << slice.offset << ", size " << slice.size << ", cpu 0x" << std::hex
               << slice.cpuType << "/" << std::dec << slice.cpuSubtype << "}";
}

std::vector<SeenSlice> slicesOf(const Bytes &bytes)
{
    std::vector<SeenSlice> seen;
    // Reported addresses point into `bytes`, which is what makes the subtraction below valid.
    FLTMachOEnumerateSlicesAtAddress(bytes.data(), bytes.size(), [&](const FLTMachOSlice &slice) {
        seen.push_back(
            {slice.startAddress - bytes.data(), slice.size, slice.cpuType, slice.cpuSubtype});
    });
    return seen;
}

struct SeenCommand
{
    std::uint32_t type;
    std::uint32_t size;
    bool operator==(const SeenCommand &) const = default;
};

std::ostream &operator<<(std::ostream &out, const SeenCommand &command)
{
    return out << "{" << command.type << ", " << command.size << "}";
}

// The readable size is passed apart from the buffer, so a case can claim a mapping shorter than
// its fixture. The slice goes back to the caller for further checks and points into `bytes`, which
// must outlive it.
std::vector<SeenCommand> commandsOf(const Bytes &bytes, std::uint64_t size, FLTMachOSlice *slice)
{
    *slice = FLTMachOSliceWithHeader(bytes.data(), size);
    std::vector<SeenCommand> seen;
    FLTMachOEnumerateLoadCommands(slice, [&](const FLTMachOLoadCommand &command) {
        seen.push_back({command.type, command.size});
    });
    return seen;
}

// 32 bytes of header and a 24-byte UUID command: 56 bytes. The 32-bit one below has a 28-byte
// header and so takes 52.
const Bytes kThin64 = MachO {}.uuid(0x10).build();
const Bytes kThin32 = machO(7, 3, false).uuid(0x20).build();
// The 64-bit types are the 32-bit numbers with 0x01000000 added: 7 is i386 and 12 is ARM in the
// name table further down.
const std::int32_t kX86_64 = 0x01000007;
const std::int32_t kARM64 = 0x0100000C;

TEST(MachOSlices, eachCaseGivesItsSlices)
{
    const std::ptrdiff_t first = 48; // 8 + 2 * 20, 16-aligned
    // The 52 bytes of kThin32 round up to 64, so the second slice starts at 112.
    const std::ptrdiff_t second
        = first + static_cast<std::ptrdiff_t>((kThin32.size() + 15) / 16 * 16);
    struct Case
    {
        const char *name;
        Bytes bytes;
        std::vector<SeenSlice> expected;
    };
    // Two kinds of failure are kept apart. Data that is no fat file, or whose thin header does not
    // fit, still gives one slice over everything with cpu type 0, whereas a fat table that does
    // not fit gives none: 40 entries would need 808 bytes and the file has 84. A single bad entry
    // is skipped and the rest are still reported. In the overflow case 16 + 0xFFFFFFF8 wraps to 8
    // in 32 bits, which would look as if it lay inside the file.
    const std::vector<Case> cases = {
        {"thin 64-bit", kThin64, {{0, kThin64.size(), kX86_64, 3}}},
        {"thin 32-bit in the other byte order",
         machO(18, 10, false, true).build(),
         {{0, 28, 18, 10}}},
        {"unknown magic", Bytes(64, 0x41), {{0, 64, 0, 0}}},
        {"thin magic whose header does not fit",
         Bytes(kThin64.begin(), kThin64.begin() + 20),
         {{0, 20, 0, 0}}},
        {"fat, two slices",
         fat({{7, 3, kThin32}, {kX86_64, 3, kThin64}}),
         {{first, kThin32.size(), 7, 3}, {second, kThin64.size(), kX86_64, 3}}},
        {"fat in host byte order",
         fat({{7, 3, kThin32}, {kX86_64, 3, kThin64}}, -1, true),
         {{first, kThin32.size(), 7, 3}, {second, kThin64.size(), kX86_64, 3}}},
        {"fat count larger than the file holds",
         fat({{7, 3, kThin32}, {kX86_64, 3, kThin64}}, 0x10000000),
         {}},
        {"fat count 40 with one entry", fat({{7, 3, kThin32}}, 40), {}},
        {"fat entry past the end is skipped",
         fat({{7, 3, kThin32, 0x7FFFFFF0}, {kX86_64, 3, kThin64}}),
         {{second, kThin64.size(), kX86_64, 3}}},
        {"fat entry running past the end is skipped",
         fat({{7, 3, kThin32}, {kX86_64, 3, kThin64, -1, 0x100000}}),
         {{first, kThin32.size(), 7, 3}}},
        {"fat entry overflowing offset plus size is skipped",
         fat({{7, 3, kThin32, 16, 0xFFFFFFF8}, {kX86_64, 3, kThin64}}),
         {{second, kThin64.size(), kX86_64, 3}}},
        {"fat header cut short", Bytes {0xCA, 0xFE, 0xBA, 0xBE, 0, 0}, {}},
        {"three bytes", Bytes {0xCF, 0xFA, 0xED}, {}},
    };
    for (const Case &c : cases) {
        // Names the case in any failure message, as the same line checks them all.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(slicesOf(c.bytes), c.expected);
    }
}

TEST(MachOLoadCommands, walksBoundedCommands)
{
    // Claims 4 bytes, less than the 8 that type and size take up themselves.
    const LoadCommand tiny {99, {}, 4};
    // Claims almost 2 GB, far beyond the end of any fixture here.
    const LoadCommand huge {99, {}, 0x7FFFFFFF};
    struct Case
    {
        const char *name;
        Bytes bytes;
        std::int64_t readable; // -1: the whole fixture
        std::vector<SeenCommand> expected;
        std::int32_t cpuType;
    };
    // Sizes include the 8 bytes of type and size: a UUID command has 8 + 16 = 24, a version
    // minimum 8 + 8 = 16. Each walk reports the commands before the first bad one and then ends.
    const std::vector<Case> cases = {
        {"64-bit with UUID and version minimum",
         MachO {}.uuid(1).versionMinimum(36, 0, 0).build(),
         -1,
         {{27, 24}, {36, 16}},
         kX86_64},
        {"32-bit in the other byte order",
         machO(18, 0, false, true).uuid(1).versionMinimum(37, 0, 0).build(),
         -1,
         {{27, 24}, {37, 16}},
         18},
        {"no commands", machO(kARM64, 0).build(), -1, {}, kARM64},
        {"unknown magic", Bytes(64, 0), -1, {}, 0},
        {"header cut short", MachO {}.uuid(1).build(), 24, {}, 0},
        {"count larger than the commands, bounded by sizeofcmds",
         [] {
             MachO m;
             m.uuid(1).uuid(2);
             // Only the size bounds this walk: 48 is exactly two UUID commands, while the count
             // asks for 1000 and the junk after them is readable.
             m.commandCount = 1000;
             m.commandsSize = 48;
             Bytes bytes = m.build();
             bytes.resize(bytes.size() + 64, 0xFF); // junk after the commands
             return bytes;
         }(),
         -1,
         {{27, 24}, {27, 24}},
         kX86_64},
        {"sizeofcmds smaller than the commands",
         [] {
             MachO m;
             m.uuid(1).uuid(2);
             // After the first 24 bytes 6 are left, too few for another command's type and size.
             m.commandsSize = 30;
             return m.build();
         }(),
         -1,
         {{27, 24}},
         kX86_64},
        {"sizeofcmds past the mapping, bounded by it",
         [] {
             MachO m;
             m.uuid(1).uuid(2);
             // Neither the size nor the count of 5 stops this walk in time, so the end of the
             // mapping has to.
             m.commandsSize = 0x7FFFFFFF;
             m.commandCount = 5;
             return m.build();
         }(),
         -1,
         {{27, 24}, {27, 24}},
         kX86_64},
        {"command under 8 bytes stops the walk",
         [&] {
             MachO m;
             m.uuid(1);
             // The valid UUID command added after this one must not be reported: with no usable
             // size there is no telling where the next command starts.
             m.commands.push_back(tiny);
             m.uuid(2);
             return m.build();
         }(),
         -1,
         {{27, 24}},
         kX86_64},
        {"command running past the mapping stops the walk",
         [&] {
             MachO m;
             m.uuid(1);
             m.commands.push_back(huge);
             return m.build();
         }(),
         -1,
         {{27, 24}},
         kX86_64},
        {"mapping ends inside a command",
         MachO {}.uuid(1).uuid(2).build(),
         32 + 24 + 10,
         {{27, 24}},
         kX86_64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FLTMachOSlice slice;
        // The last case is readable for 66 bytes: the header, one whole command and 10 bytes of
        // the second. That one's type and size can be read but its payload cannot, so it is not
        // reported.
        const std::uint64_t readable
            = c.readable >= 0 ? static_cast<std::uint64_t>(c.readable) : c.bytes.size();
        EXPECT_EQ(commandsOf(c.bytes, readable, &slice), c.expected);
        EXPECT_EQ(slice.cpuType, c.cpuType);
    }

    // No slice, no header: nothing happens.
    int calls = 0;
    FLTMachOEnumerateLoadCommands(nullptr, [&](const FLTMachOLoadCommand &) { ++calls; });
    // A null address with a non-zero size must still give a slice that can be walked without
    // reading anything.
    FLTMachOSlice empty = FLTMachOSliceWithHeader(nullptr, 100);
    FLTMachOEnumerateLoadCommands(&empty, [&](const FLTMachOLoadCommand &) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// Builds the same three commands in both byte orders and expects equal decoded values, so a reader
// that forgets to swap one field fails in the second round.
TEST(MachODecoding, commandsDecodeInEitherByteOrder)
{
    for (const bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "swapped" : "host order");
        MachO m = machO(kX86_64, 3, true, swapped);
        m.uuid(0xA0).versionMinimum(36, packedVersion(10, 13, 6), packedVersion(11, 3, 0));
        // The payload's three words are the offset, size and id of the encrypted range; the
        // non-zero id is what marks the slice as encrypted. The order has to be the one `m` is
        // built in.
        Writer crypt(hostIsBigEndian() != swapped);
        crypt.word(0x4000).word(0x1000).word(1);
        m.commands.push_back({33, crypt.result()});
        // Kept in a variable because the commands collected below carry pointers to their bytes.
        const Bytes bytes = m.build();
        FLTMachOSlice slice = FLTMachOSliceWithHeader(bytes.data(), bytes.size());
        std::vector<FLTMachOLoadCommand> commands;
        FLTMachOEnumerateLoadCommands(&slice,
                                      [&](const FLTMachOLoadCommand &c) { commands.push_back(c); });
        // Fatal on mismatch, as the checks below index the commands.
        ASSERT_EQ(commands.size(), 3u);

        const std::uint8_t *uuid = FLTMachOGetUUID(commands[0]);
        ASSERT_NE(uuid, nullptr);
        // The UUID is plain bytes, so it must come out the same in both rounds.
        EXPECT_EQ(Bytes(uuid, uuid + 16), uuidBytes(0xA0));

        const auto minimum = FLTMachOGetMinimumVersion(commands[1]);
        const auto sdk = FLTMachOGetSDKVersion(commands[1]);
        ASSERT_TRUE(minimum && sdk);
        EXPECT_EQ(FLTMachOFormatVersion(&*minimum), "10.13.6");
        EXPECT_EQ(FLTMachOFormatVersion(&*sdk), "11.3.0");
        EXPECT_TRUE(FLTMachOGetEncrypted(commands[2]));
    }

    // Commands too short for their fields decode to nothing.
    const std::uint8_t shortCommand[12] = {};
    EXPECT_EQ(FLTMachOGetUUID({27, 12, shortCommand, false}), nullptr);
    EXPECT_EQ(FLTMachOGetMinimumVersion({36, 8, shortCommand, false}), std::nullopt);
    EXPECT_EQ(FLTMachOGetSDKVersion({36, 12, shortCommand, false}), std::nullopt);
    EXPECT_FALSE(FLTMachOGetEncrypted({33, 12, shortCommand, false}));
    EXPECT_EQ(FLTMachOFormatVersion(nullptr), std::nullopt);
    // The largest value each field can hold when packed: 16 bits for major, 8 each for minor and
    // patch.
    const FLTMachOVersion largest {0xFFFF, 0xFF, 0xFF};
    EXPECT_EQ(FLTMachOFormatVersion(&largest), "65535.255.255");
}

TEST(MachOSlices, architectureNames)
{
    struct Case
    {
        std::int32_t cpuType;
        std::int32_t cpuSubtype;
        const char *name;
        bool is64;
    };
    // Covers exact matches, subtypes with the top bit set, which must be ignored, and subtypes
    // with no name of their own, which fall back to the type's name. Being 64-bit follows from the
    // type alone: 18 is ppc and 0x01000012 is ppc64.
    const std::vector<Case> cases = {
        {kARM64, 0, "arm64", true},
        {kARM64, 2, "arm64e", true},
        {kARM64, static_cast<std::int32_t>(0x80000002), "arm64e", true}, // capability bits
        {12, 11, "armv7s", false},
        {12, 12, "armv7k", false},
        {12, 9, "armv7", false},
        {kX86_64, 3, "x86_64", true},
        {kX86_64, 8, "x86_64h", true},
        {kX86_64, static_cast<std::int32_t>(0x80000003), "x86_64", true},
        {kX86_64, 77, "x86_64", true}, // unlisted subtype: the type's name
        {7, 3, "i386", false},
        {18, 0, "ppc", false},
        {0x01000012, 0, "ppc64", true},
        {0, 0, "unknown", false},
        {99, 0, "unknown", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No image is needed: with a null address and size 0, name and width can come only from
        // the two numbers.
        const FLTMachOSlice slice {nullptr, 0, c.cpuType, c.cpuSubtype};
        EXPECT_STREQ(FLTMachOSliceGetArchitectureName(slice), c.name);
        EXPECT_EQ(FLTMachOSliceIs64Bit(slice), c.is64);
    }
}

TEST(MachOFiles, openingRefusesWhatIsNoMappableFile)
{
    TemporaryDirectory directory;
    // Made inside the temporary directory, so it is removed along with it.
    const std::string fifo = directory.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case
    {
        const char *name;
        std::string path;
        bool opens;
    };
    // 16 bytes is the smallest size that opens, and content does not matter at this stage: sixteen
    // bytes of 1 open and count as one slice. Opening a pipe for reading normally blocks until a
    // writer appears, so a regression there would show as a hanging test and not as a failed
    // check.
    const std::vector<Case> cases = {
        {"Mach-O file", directory.write("thin", kThin64), true},
        {"16 bytes", directory.write("sixteen", Bytes(16, 1)), true},
        {"15 bytes", directory.write("fifteen", Bytes(15, 1)), false},
        {"empty", directory.write("empty", {}), false},
        {"directory", directory.path(), false},
        {"named pipe (never waits for a writer)", fifo, false},
        {"character device", "/dev/zero", false},
        {"missing", directory.path() + "/missing", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FLTMachOFile file;
        // A value no successful or failed open would leave behind, so the check for -1 below
        // proves that the field was written.
        file.fd = 12345; // cleared on open
        EXPECT_EQ(FLTMachOFileInitWithPath(&file, c.path.c_str()), c.opens);
        if (!c.opens) {
            EXPECT_EQ(file.fd, -1);
            EXPECT_EQ(file.mappedFile, nullptr);
            continue;
        }
        EXPECT_GE(file.fd, 0);
        int slices = 0;
        FLTMachOFileEnumerateSlices(&file, [&](const FLTMachOSlice &) { ++slices; });
        // Both files that open are not fat, so each is a single slice.
        EXPECT_EQ(slices, 1);
        // Remembered here because destroying the file may reset the field.
        const int fd = file.fd;
        FLTMachOFileDestroy(&file);
        EXPECT_EQ(file.mappedFile, nullptr);
        // F_GETFD fails on a closed descriptor. Nothing opens a file in between that could take
        // over the number.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor left open";
    }

    // A null path is refused before the struct is touched, unlike a path that fails to open, which
    // sets the descriptor to -1. The 7 is made up, so this struct must not be passed to destroy.
    FLTMachOFile untouched {7, 9, nullptr};
    EXPECT_FALSE(FLTMachOFileInitWithPath(&untouched, nullptr));
    EXPECT_EQ(untouched.fd, 7);
    EXPECT_FALSE(FLTMachOFileInitWithPath(nullptr, "/dev/null"));
    FLTMachOFileDestroy(nullptr);
}

TEST(MachOFiles, currentImageIsTheRunningProgram)
{
    // On this platform the running image is ELF and not Mach-O, yet the same slice type describes
    // it.
    const FLTMachOSlice current = FLTMachOSliceGetCurrent();
    ASSERT_NE(current.startAddress, nullptr);
    EXPECT_EQ(std::memcmp(current.startAddress, ELFMAG, SELFMAG), 0);
#if defined(__x86_64__)
    EXPECT_STREQ(FLTMachOSliceGetArchitectureName(current), "x86_64");
#endif
    // readlink does not terminate what it writes; the zeroed buffer and the one byte held back do.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(FLTMachOSliceGetImagePath(&current), std::string(self));
    EXPECT_EQ(FLTMachOSliceGetImagePath(nullptr), std::nullopt);
    // Address 16 lies in no loaded image and 4 bytes are too few for any header, so the lookup
    // must end without a path.
    const FLTMachOSlice nowhere = FLTMachOSliceWithHeader(reinterpret_cast<const void *>(16), 4);
    EXPECT_EQ(FLTMachOSliceGetImagePath(&nowhere), std::nullopt);

    FLTMachOFile file;
    ASSERT_TRUE(FLTMachOFileInitWithCurrentImage(&file));
    // The mapping starts at the first byte of the file, where the ELF magic is.
    EXPECT_EQ(std::memcmp(file.mappedFile, ELFMAG, SELFMAG), 0);
    FLTMachOFileDestroy(&file);
}

// ---- ELF ----

struct SeenNotes
{
    // Separates a file that is refused outright from one that is accepted but yields no notes.
    bool sliced = false;
    std::string architecture;
    std::vector<std::uint32_t> types;
    std::optional<std::string> buildID;
    std::optional<std::string> abi;
};

// Gathers in one pass what the slice and its notes decode to. The types of all reported notes are
// kept in order, including those that decode to nothing, so a test can tell a skipped note from
// one that was seen but not understood.
SeenNotes notesOf(const Bytes &bytes)
{
    SeenNotes seen;
    FLTElfEnumerateSlicesAtAddress(bytes.data(), bytes.size(), [&](const FLTElfSlice &slice) {
        seen.sliced = true;
        seen.architecture = FLTElfSliceGetArchitectureName(slice);
        FLTElfEnumerateNotes(slice, [&](const FLTElfNote &note) {
            seen.types.push_back(note.type);
            // Keeps the first build-id, as the case with two of them expects.
            if (auto id = FLTElfGetBuildID(note); id && !seen.buildID)
                seen.buildID = id;
            if (const auto version = FLTElfGetABIVersion(note))
                seen.abi = FLTMachOFormatVersion(&*version);
        });
    });
    return seen;
}

TEST(ElfNotes, eachCaseGivesItsNotes)
{
    // Twenty bytes, A0 to B3, which print as the 40 hex digits below.
    const Bytes id = sequence(20, 0xA0);
    const std::string idText = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";
    const Note property {5, "GNU", Bytes(16, 0xEE)};
    // Has a build-id's type and length, so only the owner name can rule it out.
    const Note foreign {3, "XYZ", sequence(20, 1)};
    struct Case
    {
        const char *name;
        Bytes bytes;
        bool sliced;
        std::string architecture;
        std::vector<std::uint32_t> types;
        std::optional<std::string> buildID;
        std::optional<std::string> abi;
    };
    // A damaged table or segment costs only the notes: the slice and its architecture are still
    // expected, because the header is intact. Build-ids of 33 bytes and of none are reported as
    // notes but give no identifier. An ABI tag counts only when its first word, the system, is 0.
    // Machine 20 has no name here and gives "unknown", though its notes are still read.
    const std::vector<Case> cases = {
        {"64-bit, build-id and ABI tag",
         elf({{{buildIDNote(id), abiTagNote(false, 0, 3, 2, 0)}}}).build(),
         true,
         "x86_64",
         {3, 1},
         idText,
         "3.2.0"},
        {"32-bit big-endian",
         elf({{{abiTagNote(true, 0, 2, 6, 32), buildIDNote(id)}}}, 20, false, true).build(),
         true,
         "unknown",
         {1, 3},
         idText,
         "2.6.32"},
        {"property notes aligned to 8 before the build-id",
         elf({{{property}, 8}, {{buildIDNote(id)}}}, 183).build(),
         true,
         "arm64",
         {5, 3},
         idText,
         std::nullopt},
        {"first of two build-ids",
         elf({{{buildIDNote(id), buildIDNote(sequence(20, 0))}}}).build(),
         true,
         "x86_64",
         {3, 3},
         idText,
         std::nullopt},
        {"build-id of another owner, too long, or empty",
         elf({{{foreign, buildIDNote(sequence(33, 0)), buildIDNote({})}}}).build(),
         true,
         "x86_64",
         {3, 3, 3},
         std::nullopt,
         std::nullopt},
        {"ABI tag of another system",
         elf({{{abiTagNote(false, 1, 0, 0, 0)}}}, 3).build(),
         true,
         "i386",
         {1},
         std::nullopt,
         std::nullopt},
        {"note longer than its segment",
         [&] {
             Elf e = elf({{{buildIDNote(id)}}});
             // The note needs 36 bytes and the segment now claims 30, so its description would run
             // over the end.
             e.segments[0].sizeOverride = 30;
             return e.build();
         }(),
         true,
         "x86_64",
         {},
         std::nullopt,
         std::nullopt},
        {"segment past the end of the file",
         [&] {
             Elf e = elf({{{buildIDNote(id)}}});
             // The segment starts at 120 in a file of 156 bytes, so a size this large reaches far
             // beyond it.
             e.segments[0].sizeOverride = 0x7FFFFFFF;
             return e.build();
         }(),
         true,
         "x86_64",
         {},
         std::nullopt,
         std::nullopt},
        {"program header table past the end",
         [&] {
             Elf e = elf({{{buildIDNote(id)}}});
             // 65536 is past the end of the 156-byte file, so there is no table to read, although
             // the real one sits right after the header.
             e.tableOffsetOverride = 0x10000;
             return e.build();
         }(),
         true,
         "x86_64",
         {},
         std::nullopt,
         std::nullopt},
        {"file cut inside the notes",
         [&] {
             Elf e = elf({{{buildIDNote(id)}}});
             // Keeps the header, the table and 20 bytes of the note. The program header still
             // states 36 bytes, so the segment no longer fits the file.
             e.truncateTo = 64 + 56 + 20;
             return e.build();
         }(),
         true,
         "x86_64",
         {},
         std::nullopt,
         std::nullopt},
        {"header cut short",
         [] {
             Elf e;
             // A 64-bit ELF header takes 64 bytes; with 40 there is not even a slice.
             e.truncateTo = 40;
             return e.build();
         }(),
         false,
         "",
         {},
         std::nullopt,
         std::nullopt},
        {"not ELF", kThin64, false, "", {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SeenNotes seen = notesOf(c.bytes);
        EXPECT_EQ(seen.sliced, c.sliced);
        EXPECT_EQ(seen.architecture, c.architecture);
        EXPECT_EQ(seen.types, c.types);
        EXPECT_EQ(seen.buildID, c.buildID);
        EXPECT_EQ(seen.abi, c.abi);
    }
}

// The build-id note of the loaded main program, read from memory the way
// the loader holds it.
std::string loadedBuildID()
{
    std::string found;
    // The callback is a plain function pointer, so the lambda can capture nothing and gets the
    // result string through `data`.
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *out = static_cast<std::string *>(data);
            // Stops at the first segment that gave a build-id; the break further down leaves only
            // the inner loop.
            for (int i = 0; i < info->dlpi_phnum && out->empty(); ++i) {
                const ElfW(Phdr) &segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_NOTE)
                    continue;
                // p_vaddr is relative to where the program was loaded, so the load address is
                // added to reach the note in memory.
                const auto *at
                    = reinterpret_cast<const std::uint8_t *>(info->dlpi_addr + segment.p_vaddr);
                const auto *end = at + segment.p_memsz;
                // Any alignment other than 8 is treated as 4, the usual padding of notes, so a
                // value of 0 or 1 cannot upset the rounding below.
                const std::size_t align = segment.p_align == 8 ? 8 : 4;
                while (at + sizeof(ElfW(Nhdr)) <= end) {
                    const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
                    const auto *name = at + sizeof(ElfW(Nhdr));
                    const std::size_t head = sizeof(ElfW(Nhdr)) + note->n_namesz;
                    // The description starts after the 12-byte header and the name, rounded up: 12
                    // + 4 = 16 for "GNU", with either alignment.
                    const auto *desc = at + (head + align - 1) / align * align;
                    // Comparing 4 bytes includes the terminating zero, so a longer name that
                    // begins with GNU does not match.
                    if (note->n_type == NT_GNU_BUILD_ID && std::memcmp(name, "GNU", 4) == 0) {
                        // Two hex digits and the terminator that snprintf writes.
                        char two[3];
                        for (std::size_t k = 0; k < note->n_descsz; ++k) {
                            std::snprintf(two, sizeof two, "%02x", desc[k]);
                            *out += two;
                        }
                        break;
                    }
                    const std::size_t whole = (desc - at) + note->n_descsz;
                    // Steps over the description and its padding: a note of 36 bytes advances by
                    // 36 when aligned to 4 and by 40 when aligned to 8.
                    at += (whole + align - 1) / align * align;
                }
            }
            // A non-zero return ends the iteration, so the shared libraries are not looked at.
            return 1; // the main program comes first
        },
        &found);
    return found;
}

// Reads the same identifier in two independent ways, from the program's file through the ELF
// reader and from its loaded segments, and expects them to agree.
TEST(ElfFiles, runningProgramsBuildIdMatchesTheLoaders)
{
    const std::string loaded = loadedBuildID();
    // A SHA-1 is 20 bytes, hence 40 digits. This is fatal because an empty result would leave
    // nothing to compare with.
    ASSERT_EQ(loaded.size(), 40u) << "the program is linked with a SHA-1 build-id";

    FLTElfFile file;
    ASSERT_TRUE(FLTElfFileInitWithCurrentImage(&file));
    std::optional<std::string> read;
    std::optional<FLTMachOVersion> abi;
    std::string architecture;
    FLTElfFileEnumerateSlices(&file, [&](const FLTElfSlice &slice) {
        architecture = FLTElfSliceGetArchitectureName(slice);
        FLTElfEnumerateNotes(slice, [&](const FLTElfNote &note) {
            // Both values are taken from the first note that decodes, whatever order the linker
            // placed the notes in.
            if (!read)
                read = FLTElfGetBuildID(note);
            if (!abi)
                abi = FLTElfGetABIVersion(note);
        });
    });
    FLTElfFileDestroy(&file);
    EXPECT_EQ(read, loaded);
#if defined(__x86_64__)
    EXPECT_EQ(architecture, "x86_64");
#endif
    // The C library's start files carry the oldest kernel it runs on.
    ASSERT_TRUE(abi.has_value());
    EXPECT_GE(abi->major, 2u);

    TemporaryDirectory directory;
    // Reused for both refusals, a directory and a file one byte short of 16; after them no mapping
    // may be left in it.
    FLTElfFile refused;
    EXPECT_FALSE(FLTElfFileInitWithPath(&refused, directory.path().c_str()));
    EXPECT_FALSE(
        FLTElfFileInitWithPath(&refused, directory.write("short", Bytes(15, 0x7F)).c_str()));
    EXPECT_EQ(refused.mappedFile, nullptr);
}

} // namespace
