// Call-frame information and DWARF expressions on tables built byte by byte,
// and the compact unwind reader on a hand-made table.

#include "FaultlineTestContext.h"

#include "Faultline/FLTCompactUnwind.h"
#include "Faultline/FLTDwarf.h"
#include "Faultline/FLTUnwind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void putU32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putU64(Bytes &b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putUleb(Bytes &b, uint64_t v)
{
    do {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        b.push_back(v ? byte | 0x80 : byte);
    } while (v);
}

void putSleb(Bytes &b, int64_t v)
{
    for (;;) {
        uint8_t byte = v & 0x7f;
        v >>= 7;
        const bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
        b.push_back(done ? byte : byte | 0x80);
        if (done)
            return;
    }
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// One image's worth of tables in one buffer: .eh_frame_hdr at 0, .eh_frame
// at 0x100, fake code at 0x1000 (nothing reads it), a stack at 0x2000.
class Tables
{
public:
    static constexpr uint64_t kEhFrame = 0x100;
    static constexpr uint64_t kCode = 0x1000;
    static constexpr uint64_t kStack = 0x2000;
    static constexpr uint64_t kFunctionSize = 0x40;

    Tables() : m_memory(0x3000, 0) { }

    uint64_t base() const { return reinterpret_cast<uint64_t>(m_memory.data()); }
    uint64_t code() const { return base() + kCode; }
    uint64_t *stack() { return reinterpret_cast<uint64_t *>(m_memory.data() + kStack); }
    FLTDwarfBounds bounds() const { return {base(), base() + m_memory.size()}; }

    // A CIE (version 1, "zR" with pc-relative 4-byte pointers unless told
    // otherwise) whose initial instructions set CFA = rsp + 8 and the return
    // address at CFA - 8, and one FDE for the function at kCode.
    void build(const Bytes &fdeInstructions, const Bytes &cieInstructions = defaultCie(),
               uint8_t returnRegister = 16, const char *augmentation = "zR", uint8_t version = 1)
    {
        Bytes cie;
        putU32(cie, 0); // CIE id
        cie.push_back(version);
        cie.insert(cie.end(), augmentation, augmentation + strlen(augmentation) + 1);
        putUleb(cie, 1); // code alignment
        putSleb(cie, -8); // data alignment
        if (version == 1)
            cie.push_back(returnRegister);
        else
            putUleb(cie, returnRegister);
        if (augmentation[0] == 'z') {
            putUleb(cie, 1);
            cie.push_back(0x1b);
        }
        cie.insert(cie.end(), cieInstructions.begin(), cieInstructions.end());
        while ((cie.size() + 4) % 8)
            cie.push_back(0); // nop padding
        Bytes eh;
        putU32(eh, static_cast<uint32_t>(cie.size()));
        eh.insert(eh.end(), cie.begin(), cie.end());

        const uint64_t fdeOffset = kEhFrame + eh.size();
        Bytes fde;
        putU32(fde, static_cast<uint32_t>(eh.size() + 4)); // back to the CIE
        const uint64_t pcBeginAt = fdeOffset + 8;
        putU32(fde, static_cast<uint32_t>(static_cast<int32_t>(kCode - pcBeginAt)));
        putU32(fde, static_cast<uint32_t>(kFunctionSize));
        if (augmentation[0] == 'z')
            putUleb(fde, 0);
        fde.insert(fde.end(), fdeInstructions.begin(), fdeInstructions.end());
        while ((fde.size() + 4) % 8)
            fde.push_back(0);
        putU32(eh, static_cast<uint32_t>(fde.size()));
        eh.insert(eh.end(), fde.begin(), fde.end());
        putU32(eh, 0); // terminator

        Bytes header = {1, 0x1b, 0x03, 0x3b};
        putU32(header, static_cast<uint32_t>(kEhFrame - 4));
        putU32(header, 1);
        putU32(header, static_cast<uint32_t>(kCode));
        putU32(header, static_cast<uint32_t>(fdeOffset));
        std::fill(m_memory.begin(), m_memory.begin() + kCode, 0);
        std::copy(header.begin(), header.end(), m_memory.begin());
        std::copy(eh.begin(), eh.end(), m_memory.begin() + kEhFrame);
        m_fdeOffset = fdeOffset;
    }

    static Bytes defaultCie() { return {0x0c, 7, 8, 0x90, 1}; } // def_cfa rsp+8; offset r16 cfa-8

    uint64_t fdeOffsetFromEhFrame() const { return m_fdeOffset - kEhFrame; }

    // Runs one step for a state at code + offset.
    FLTDwarfStepResult step(FLTUnwindContext *context, uint64_t offset)
    {
        FLTDwarfCFIRecord record;
        if (!FLTDwarfFindFDE(&record, base(), code() + offset, bounds()))
            return FLTDwarfStepResult::Failure;
        return FLTDwarfUnwindComputeRegisters(&record, context, code() + offset);
    }

private:
    std::vector<uint8_t> m_memory;
    uint64_t m_fdeOffset = 0;
};

TEST(DwarfReaders, LebAndEncodedPointers)
{
    struct Leb
    {
        Bytes bytes;
        uint64_t unsignedValue;
        int64_t signedValue;
    };
    const Leb lebs[] = {
        {{0x02}, 2, 2},
        {{0x7f}, 127, -1},
        {{0x80, 0x01}, 128, 128},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x20}, 1ULL << 40, 1LL << 40},
    };
    for (const Leb &c : lebs) {
        const FLTDwarfBounds bounds {reinterpret_cast<uint64_t>(c.bytes.data()),
                                     reinterpret_cast<uint64_t>(c.bytes.data()) + c.bytes.size()};
        FLTDwarfCursor u {bounds.start, bounds, false};
        EXPECT_EQ(FLTDwarfReadULEB128(&u), c.unsignedValue);
        EXPECT_EQ(u.at, bounds.end);
        FLTDwarfCursor s {bounds.start, bounds, false};
        EXPECT_EQ(FLTDwarfReadSLEB128(&s), c.signedValue);
    }
    // A value running past the bounds fails instead of reading on.
    const Bytes cut = {0x80, 0x80};
    FLTDwarfCursor c {
        reinterpret_cast<uint64_t>(cut.data()),
        {reinterpret_cast<uint64_t>(cut.data()), reinterpret_cast<uint64_t>(cut.data()) + 2},
        false};
    FLTDwarfReadULEB128(&c);
    EXPECT_TRUE(c.failed);

    alignas(8) static uint64_t indirectTarget = 0x123456789;
    struct Pointer
    {
        uint8_t encoding;
        Bytes bytes;
        int64_t relative; // added to the value's own address (pc-relative) or data base
        uint64_t value;
    };
    Bytes indirect(4);
    const Pointer pointers[] = {
        {0x00, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0x0807060504030201},
        {0x03, {0x10, 0, 0, 0}, 0, 0x10},
        {0x02, {0xff, 0xff}, 0, 0xffff},
        {0x0a, {0xfe, 0xff}, 0, static_cast<uint64_t>(-2)},
        {0x0b, {0xfc, 0xff, 0xff, 0xff}, 0, static_cast<uint64_t>(-4)},
        {0x01, {0x80, 0x01}, 0, 128},
        {0x09, {0x7f}, 0, static_cast<uint64_t>(-1)},
        {0x1b, {0x10, 0, 0, 0}, 1, 0x10},
        {0x3b, {0x20, 0, 0, 0}, 2, 0x20},
    };
    for (const Pointer &p : pointers) {
        const uint64_t at = reinterpret_cast<uint64_t>(p.bytes.data());
        FLTDwarfCursor cursor {at, {at, at + p.bytes.size()}, false};
        const uint64_t dataBase = 0x40000;
        const uint64_t want = p.value + (p.relative == 1 ? at : p.relative == 2 ? dataBase : 0);
        EXPECT_EQ(FLTParseAddressWithEncodingAndAdvance(&cursor, p.encoding, dataBase), want)
            << std::hex << int(p.encoding);
    }
    // Indirect, pc-relative: the word at the computed address (outside the
    // cursor's bounds, so read safely).
    alignas(8) static uint8_t area[16];
    memcpy(area + 8, &indirectTarget, 8);
    const uint64_t at = reinterpret_cast<uint64_t>(area);
    const int32_t distance = 8;
    memcpy(area, &distance, 4);
    FLTDwarfCursor cursor {at, {at, at + 4}, false};
    EXPECT_EQ(FLTParseAddressWithEncodingAndAdvance(&cursor, 0x9b), 0x123456789u);
    FLTDwarfCursor omit {at, {at, at + 4}, false};
    EXPECT_EQ(FLTParseAddressWithEncodingAndAdvance(&omit, 0xff), 0u);
    FLTDwarfCursor bad {at, {at, at + 4}, false};
    EXPECT_EQ(FLTParseAddressWithEncodingAndAdvance(&bad, 0x05), FLTDwarfInvalidAddress);
    FLTDwarfCursor badApplication {at, {at, at + 4}, false};
    EXPECT_EQ(FLTParseAddressWithEncodingAndAdvance(&badApplication, 0x53), FLTDwarfInvalidAddress);
}

TEST(DwarfRecords, AugmentationsAndVersions)
{
    FaultlineTestContext report;
    Tables tables;
    struct Case
    {
        const char *augmentation;
        uint8_t version;
        bool ok;
    };
    const Case cases[] = {
        {"zR", 1, true},  {"zR", 3, true},  {"", 1, false /* no "R": absolute pointers */},
        {"eh", 1, false}, {"zR", 2, false}, {"zX", 1, false},
    };
    for (const Case &c : cases) {
        tables.build({}, Tables::defaultCie(), 16, c.augmentation, c.version);
        FLTDwarfCFIRecord record;
        EXPECT_EQ(FLTDwarfFindFDE(&record, tables.base(), tables.code() + 4, tables.bounds()), c.ok)
            << c.augmentation << " v" << int(c.version);
    }
    EXPECT_NE(report.sdkLog().find("Error: Unimplemented: augmentation string eh"),
              std::string::npos);
    EXPECT_NE(report.sdkLog().find("Error: CIE version 2 unsupported"), std::string::npos);

    // "zPLR" with an indirect pc-relative personality pointer; the slot
    // it points to follows the CIE.
    const uint64_t personality = 0xabcdef;
    Bytes cie;
    putU32(cie, 0);
    putU32(cie, 0);
    cie.push_back(1);
    for (char ch : std::string("zPLR"))
        cie.push_back(static_cast<uint8_t>(ch));
    cie.push_back(0);
    putUleb(cie, 1);
    putSleb(cie, -8);
    cie.push_back(16);
    putUleb(cie, 7); // P: 1 + 4, L: 1, R: 1
    cie.push_back(0x9b);
    const size_t pointerAt = cie.size();
    putU32(cie, 0);
    cie.push_back(0x1b);
    cie.push_back(0x1b);
    const uint32_t length = static_cast<uint32_t>(cie.size() - 4);
    memcpy(cie.data(), &length, 4);
    const size_t slotAt = cie.size();
    putU64(cie, personality);
    const int32_t distance = static_cast<int32_t>(slotAt - pointerAt);
    memcpy(cie.data() + pointerAt, &distance, 4);
    FLTDwarfCIERecord record;
    const uint64_t start = reinterpret_cast<uint64_t>(cie.data());
    ASSERT_TRUE(FLTDwarfParseCIERecord(&record, start, {start, start + cie.size()}));
    EXPECT_EQ(record.personality, 0xabcdefu);
    EXPECT_EQ(record.lsdaEncoding, 0x1b);
    EXPECT_EQ(record.pointerEncoding, 0x1b);
    EXPECT_EQ(record.instructionsLength, 0u);
}

// Search tables whose counts, offsets or alignment do not hold: the lookup
// fails without reading outside the section, and a sound table at an odd
// address is still read.
TEST(DwarfRecords, HostileSearchTables)
{
    FaultlineTestContext report;
    // 35 bytes: a count of 2^61 + 2 entries, whose size in bytes (times 8)
    // wraps to 16 and so fits the 19 bytes left.
    Bytes overflowing = {1, 0x1b, 0x04, 0x3b};
    putU32(overflowing, 0x100);
    putU64(overflowing, (1ULL << 61) + 2);
    overflowing.resize(35, 0);
    // A count larger than the bytes that follow.
    Bytes tooMany = {1, 0x1b, 0x03, 0x3b};
    putU32(tooMany, 0x100);
    putU32(tooMany, 3);
    tooMany.resize(tooMany.size() + 16, 0);
    // The largest count a 4-byte field holds.
    Bytes largest = {1, 0x1b, 0x03, 0x3b};
    putU32(largest, 0x100);
    putU32(largest, 0xffffffffU);
    largest.resize(largest.size() + 16, 0);
    // A table entry far before the header, and one far after it.
    Bytes farOffsets = {1, 0x1b, 0x03, 0x3b};
    putU32(farOffsets, 0x100);
    putU32(farOffsets, 1);
    putU32(farOffsets, 0);
    putU32(farOffsets, 0x80000000U);
    Bytes farAhead = {1, 0x1b, 0x03, 0x3b};
    putU32(farAhead, 0x100);
    putU32(farAhead, 1);
    putU32(farAhead, 0);
    putU32(farAhead, 0x7ffffff0U);
    const struct
    {
        const char *name;
        Bytes header;
    } cases[] = {
        {"count times 8 wraps", overflowing},      {"count beyond the section", tooMany},
        {"largest 4-byte count", largest},         {"FDE offset before the section", farOffsets},
        {"FDE offset past the section", farAhead},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly the header's bytes on the heap, so that a read past them shows.
        std::vector<uint8_t> section(c.header.begin(), c.header.end());
        const uint64_t start = reinterpret_cast<uint64_t>(section.data());
        FLTDwarfCFIRecord record;
        EXPECT_FALSE(FLTDwarfFindFDE(&record, start, start + 8, {start, start + section.size()}));
    }

    // The usual table, one byte past an aligned address: its 4-byte entries
    // are read wherever they lie.
    Tables tables;
    tables.build({});
    std::vector<uint8_t> shifted(0x3001, 0);
    const auto *original = reinterpret_cast<const uint8_t *>(tables.base());
    std::copy(original, original + 0x3000, shifted.begin() + 1);
    const uint64_t base = reinterpret_cast<uint64_t>(shifted.data()) + 1;
    FLTDwarfCFIRecord record;
    ASSERT_TRUE(FLTDwarfFindFDE(&record, base, base + Tables::kCode + 4, {base, base + 0x3000}));
    EXPECT_EQ(record.fde.pcBegin, base + Tables::kCode);
}

// Operands whose product with the alignment factors leaves 64 bits: the
// program is refused rather than run with a wrapped offset, and an advance
// that overflows ends the run at the row reached.
TEST(DwarfInstructions, OverflowingOperands)
{
    FaultlineTestContext report;
    const uint64_t huge = 0x7fffffffffffffffULL;
    auto uleb = [](uint64_t v) {
        Bytes b;
        putUleb(b, v);
        return b;
    };
    auto sleb = [](int64_t v) {
        Bytes b;
        putSleb(b, v);
        return b;
    };
    const struct
    {
        const char *name;
        Bytes program;
    } refused[] = {
        {"offset", cat({{0x86}, uleb(huge)})},
        {"offset_extended", cat({{0x05, 6}, uleb(huge)})},
        {"offset_extended_sf", cat({{0x11, 6}, sleb(INT64_MIN)})},
        {"def_cfa_sf", cat({{0x12, 7}, sleb(INT64_MAX)})},
        {"def_cfa_offset_sf", cat({{0x13}, sleb(INT64_MIN / 2)})},
        {"val_offset", cat({{0x14, 6}, uleb(huge)})},
        {"val_offset_sf", cat({{0x15, 6}, sleb(INT64_MAX / 4)})},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> program(c.program.begin(), c.program.end());
        const uint64_t start = reinterpret_cast<uint64_t>(program.data());
        FLTDwarfCFIRecord record {};
        record.bounds = {start, start + program.size()};
        record.cie.codeAlignmentFactor = 1;
        record.cie.dataAlignmentFactor = -8;
        record.cie.version = 1;
        FLTDwarfRegisterRules rules {};
        EXPECT_FALSE(FLTDwarfInstructionsEnumerate(start, program.size(), &record, &rules, nullptr,
                                                   ~0ULL >> 1));
    }

    // An advance of 2^63 * 2 (code alignment 2) wraps to 0 when multiplied
    // unchecked, and the offset rule after it would then apply at 0.
    Bytes program = cat({{0x04}, {0, 0, 0, 0x80}, {0x86, 2}});
    const uint64_t start = reinterpret_cast<uint64_t>(program.data());
    FLTDwarfCFIRecord record {};
    record.bounds = {start, start + program.size()};
    record.cie.codeAlignmentFactor = 1ULL << 33;
    record.cie.dataAlignmentFactor = -8;
    FLTDwarfRegisterRules rules {};
    EXPECT_TRUE(
        FLTDwarfInstructionsEnumerate(start, program.size(), &record, &rules, nullptr, 0x100));
    EXPECT_EQ(rules.registers[6].kind, FLTDwarfRuleUnchanged);
}

// One step per program: registers before, expected registers after.
TEST(DwarfInstructions, EveryOpcodeOnAStep)
{
    FaultlineTestContext report;
    Tables tables;
    uint64_t *stack = tables.stack();
    const uint64_t sp = reinterpret_cast<uint64_t>(stack);
    for (int i = 0; i < 16; ++i)
        stack[i] = 0x1000 + i; // recognisable words
    const uint64_t ra = 0x1000 + 1; // the word at sp + 8

    struct Case
    {
        const char *name;
        Bytes fde;
        uint64_t offset; // of the PC in the function
        uint64_t wantSP;
        uint64_t wantPC;
        uint64_t wantRbp;
        uint64_t wantRbx;
        Bytes cie = Tables::defaultCie();
        uint8_t returnRegister = 16;
    };
    const uint64_t rbp = sp + 32; // a frame record at stack[4..5]
    const std::vector<Case> cases = {
        // push rbp; mov rsp, rbp: CFA = rbp + 16 past the last advance.
        {"prologue",
         {0x41, 0x0e, 16, 0x86, 2, 0x43, 0x0d, 6},
         8,
         rbp + 16,
         0x1000 + 5,
         0x1000 + 4,
         0},
        {"row at its first byte", {0x0e, 16}, 0, sp + 16, ra, 0, 0},
        {"row after an advance applies at its address", {0x41, 0x0e, 16}, 1, sp + 16, ra, 0, 0},
        {"before the advance", {0x41, 0x0e, 16}, 0, sp + 8, 0x1000, 0, 0},
        {"advance_loc1/2/4",
         {0x02, 2, 0x0e, 16, 0x03, 2, 0, 0x0e, 24, 0x04, 2, 0, 0, 0, 0x0e, 32},
         5,
         sp + 24,
         0x1000 + 2,
         0,
         0},
        {"remember and restore", {0x0e, 16, 0x0a, 0x41, 0x0e, 8, 0x41, 0x0b}, 2, sp + 16, ra, 0, 0},
        {"offset_extended and restore_extended",
         {0x05, 3, 3, 0x41, 0x06, 3},
         1,
         sp + 8,
         0x1000,
         0,
         0x77},
        {"offset_extended_sf", {0x0e, 24, 0x11, 3, 0x7d}, 0, sp + 24, 0x1000 + 2, 0, 0x1000 + 6},
        {"def_cfa_sf", {0x12, 7, 0x7e}, 0, sp + 16, ra, 0, 0},
        {"def_cfa_offset_sf", {0x13, 0x7c}, 0, sp + 32, 0x1000 + 3, 0, 0},
        {"val_offset", {0x14, 3, 1}, 0, sp + 8, 0x1000, 0, sp},
        {"val_offset_sf sets rsp", {0x15, 7, 0x7e}, 0, sp + 24, 0x1000, 0, 0},
        {"register", {0x09, 3, 7}, 0, sp + 8, 0x1000, 0, sp},
        {"same_value", {0x83, 2, 0x08, 3}, 0, sp + 8, 0x1000, 0, 0x77},
        {"undefined register", {0x07, 3}, 0, sp + 8, 0x1000, 0, 0},
        {"GNU_args_size skipped", {0x2e, 16, 0x0e, 16}, 0, sp + 16, ra, 0, 0},
        {"rules of untracked registers", {0x91, 1, 0x05, 40, 2}, 0, sp + 8, 0x1000, 0, 0},
        // CFA = rsp + 16 as an expression; rbx at the address rsp + 24,
        // rbp = rsp + 40 as a value.
        {"expressions",
         {0x0f, 2, 0x77, 16, 0x10, 3, 2, 0x77, 24, 0x16, 6, 2, 0x77, 40},
         0,
         sp + 16,
         ra,
         sp + 40,
         0x1000 + 3},
        {"return address column of the CIE",
         {0x11, 5, 0x7f},
         0,
         sp + 8,
         0x1000 + 2,
         0,
         0,
         {0x0c, 7, 8},
         5},
    };
    // Rows whose short form (kept for a recursion's repeated step) does not
    // hold them; every other row has one, and it steps as the full row.
    const std::set<std::string> notShort
        = {"val_offset", "val_offset_sf sets rsp", "register", "undefined register", "expressions"};
    for (const Case &c : cases) {
        tables.build(c.fde, c.cie, c.returnRegister);
        FLTUnwindContext context;
        FLTMachineContext state {};
        state.ss.rsp = sp;
        state.ss.rip = tables.code() + c.offset;
        state.ss.rbp = rbp;
        state.ss.rbx = 0x77;
        FLTUnwindInit(&context, &state);
        ASSERT_EQ(tables.step(&context, c.offset), FLTDwarfStepResult::Success) << c.name;
        EXPECT_EQ(context.registers.ss.rsp, c.wantSP) << c.name;
        EXPECT_EQ(context.registers.ss.rip, c.wantPC) << c.name;
        EXPECT_EQ(context.registers.ss.rbp, c.wantRbp ? c.wantRbp : rbp) << c.name;
        if (c.wantRbx) {
            EXPECT_EQ(context.registers.ss.rbx, c.wantRbx) << c.name;
        }

        FLTDwarfCFIRecord record;
        FLTDwarfRegisterRules rules;
        ASSERT_TRUE(FLTDwarfFindFDE(&record, tables.base(), state.ss.rip, tables.bounds()));
        ASSERT_TRUE(FLTDwarfComputeRow(&record, state.ss.rip, &rules));
        FLTDwarfShortRow row;
        const bool made = FLTDwarfMakeShortRow(&rules, record.cie.returnAddressRegister,
                                               record.cie.signalFrame, &row);
        EXPECT_EQ(made, !notShort.count(c.name)) << c.name;
        if (!made)
            continue;
        FLTUnwindContext shortContext;
        FLTUnwindInit(&shortContext, &state);
        ASSERT_TRUE(FLTDwarfApplyShortRow(&row, &shortContext)) << c.name;
        EXPECT_EQ(memcmp(&shortContext.registers.ss, &context.registers.ss, sizeof state.ss), 0)
            << c.name;
        EXPECT_EQ(shortContext.lastStepWasSignalFrame, context.lastStepWasSignalFrame) << c.name;
    }

    // A short row that cannot step leaves the context as it was.
    struct Refused
    {
        const char *name;
        uint64_t rsp;
        uint64_t cfaOffset;
        bool restoresSP; // rsp saved at CFA + 8
    };
    stack[1] = sp; // what a saved rsp at sp + 8 restores: no move
    const Refused refusals[] = {
        {"saved return address unreadable", 8192, 8, false},
        {"stack pointer would not move", sp, 0, true},
    };
    for (const Refused &r : refusals) {
        FLTDwarfRegisterRules rules {};
        rules.cfaRegister = 7;
        rules.cfaOffset = r.cfaOffset;
        rules.registers[16] = {FLTDwarfRuleOffset, 0};
        if (r.restoresSP)
            rules.registers[7] = {FLTDwarfRuleOffset, 8};
        FLTDwarfShortRow row;
        ASSERT_TRUE(FLTDwarfMakeShortRow(&rules, 16, false, &row)) << r.name;
        FLTMachineContext state {};
        state.ss.rip = tables.code();
        state.ss.rsp = r.rsp;
        FLTUnwindContext context;
        FLTUnwindInit(&context, &state);
        EXPECT_FALSE(FLTDwarfApplyShortRow(&row, &context)) << r.name;
        EXPECT_EQ(memcmp(&context.registers.ss, &state.ss, sizeof state.ss), 0) << r.name;
    }
    stack[1] = 0x1000 + 1;

    // An undefined return address marks the outermost frame.
    tables.build({0x07, 16});
    FLTUnwindContext context;
    FLTMachineContext state {};
    state.ss.rsp = sp;
    FLTUnwindInit(&context, &state);
    EXPECT_EQ(tables.step(&context, 0), FLTDwarfStepResult::OutermostFrame);
    // A PC past the FDE's range, and an unknown opcode, are refused.
    tables.build({0x0e, 16});
    EXPECT_EQ(tables.step(&context, Tables::kFunctionSize), FLTDwarfStepResult::Failure);
    tables.build({0x3f});
    EXPECT_EQ(tables.step(&context, 0), FLTDwarfStepResult::Failure);
    // Restore without remember, and nine nested remembers.
    tables.build({0x0b});
    EXPECT_EQ(tables.step(&context, 0), FLTDwarfStepResult::Failure);
    tables.build(Bytes(9, 0x0a));
    EXPECT_EQ(tables.step(&context, 0), FLTDwarfStepResult::Failure);
    // A step that leaves rsp where it was is refused.
    tables.build({0x0e, 0});
    EXPECT_EQ(tables.step(&context, 0), FLTDwarfStepResult::Failure);
}

TEST(DwarfExpressions, Opcodes)
{
    FaultlineTestContext report;
    alignas(8) static uint64_t memory[2] = {0x1122334455667788, 0};
    const uint64_t address = reinterpret_cast<uint64_t>(memory);
    Bytes addressBytes;
    putU64(addressBytes, address);
    FLTUnwindContext context;
    FLTMachineContext state {};
    state.ss.rbx = 100;
    state.ss.rsp = address;
    FLTUnwindInit(&context, &state);
    struct Case
    {
        const char *name;
        Bytes ops;
        bool ok;
        uint64_t result;
    };
    const std::vector<Case> cases = {
        {"lit", {0x35}, true, 5},
        {"const1u const1s", {0x08, 0xff, 0x09, 0xff, 0x22}, true, 254},
        {"const2u const2s", {0x0a, 0x00, 0x01, 0x0b, 0xff, 0xff, 0x22}, true, 255},
        {"const4u const4s", {0x0c, 1, 0, 0, 0, 0x0d, 0xff, 0xff, 0xff, 0xff, 0x22}, true, 0},
        {"const8u", cat({{0x0e}, addressBytes}), true, address},
        {"constu consts", {0x10, 0x80, 0x01, 0x11, 0x7f, 0x22}, true, 127},
        {"dup plus", {0x33, 0x12, 0x22}, true, 6},
        {"drop", {0x31, 0x32, 0x13}, true, 1},
        {"over", {0x31, 0x32, 0x14}, true, 1},
        {"pick", {0x31, 0x32, 0x33, 0x15, 2}, true, 1},
        {"swap minus", {0x31, 0x35, 0x16, 0x1c}, true, 4},
        {"minus is second minus top", {0x35, 0x31, 0x1c}, true, 4},
        {"and or xor", {0x3c, 0x3a, 0x1a, 0x31, 0x21, 0x33, 0x27}, true, 10},
        {"mul", {0x36, 0x37, 0x1e}, true, 42},
        {"plus_uconst", {0x31, 0x23, 0x10}, true, 17},
        {"shl shr", {0x31, 0x34, 0x24, 0x32, 0x25}, true, 4},
        {"shra", {0x11, 0x70, 0x32, 0x26}, true, static_cast<uint64_t>(-4)},
        {"eq ne", {0x33, 0x33, 0x29, 0x33, 0x34, 0x2e, 0x22}, true, 2},
        {"lt gt: second against top", {0x32, 0x35, 0x2d, 0x32, 0x35, 0x2b, 0x22}, true, 1},
        {"le ge signed", {0x11, 0x7f, 0x30, 0x2c, 0x11, 0x7f, 0x30, 0x2a, 0x22}, true, 1},
        {"skip", {0x2f, 1, 0, 0x3f, 0x31}, true, 1},
        {"bra taken", {0x31, 0x28, 1, 0, 0x3f, 0x32}, true, 2},
        {"bra not taken", {0x30, 0x28, 1, 0, 0x3f}, true, 15},
        {"breg", {0x73, 0x7b}, true, 95},
        {"bregx", {0x92, 3, 5}, true, 105},
        {"deref", {0x77, 0, 0x06}, true, 0x1122334455667788},
        {"deref_size", {0x77, 0, 0x94, 2}, true, 0x7788},
        {"deref_size 3 refused", {0x77, 0, 0x94, 3}, false, 0},
        {"deref of the null page", {0x30, 0x06}, false, 0},
        {"breg of an untracked register", {0x82, 0}, false, 0},
        {"unknown opcode", {0x96}, false, 0},
        {"underflow", {0x13, 0x13}, false, 0},
        {"branch out of the expression", {0x2f, 0x10, 0}, false, 0},
        {"loop forever", {0x2f, 0xfd, 0xff}, false, 0},
        {"overflow", Bytes(100, 0x30), false, 0},
    };
    for (const Case &c : cases) {
        Bytes block;
        putUleb(block, c.ops.size());
        block.insert(block.end(), c.ops.begin(), c.ops.end());
        const uint64_t start = reinterpret_cast<uint64_t>(block.data());
        uint64_t result = 0;
        EXPECT_EQ(
            FLTDwarfEvalulateExpression(start, {start, start + block.size()}, &context, 7, &result),
            c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(result, c.result) << c.name;
        }
    }
    Bytes empty = {0};
    const uint64_t start = reinterpret_cast<uint64_t>(empty.data());
    uint64_t result = 0;
    EXPECT_FALSE(FLTDwarfEvalulateExpression(start, {start, start + 1}, &context, 0, &result));
    // 99 pushes fit next to the initial value.
    Bytes full;
    putUleb(full, 99);
    full.insert(full.end(), 99, 0x31);
    const uint64_t fullStart = reinterpret_cast<uint64_t>(full.data());
    EXPECT_TRUE(FLTDwarfEvalulateExpression(fullStart, {fullStart, fullStart + full.size()},
                                            &context, 0, &result));
}

} // namespace

namespace {

// A compact unwind table: two first-level entries and the sentinel; the
// first page compressed (three functions), the second regular.
class CompactTable
{
public:
    static constexpr uint32_t kFunctions = 0x1000; // offsets from the load address
    static constexpr uint32_t kSecondPage = 0x1400;
    static constexpr uint32_t kEnd = 0x1800;

    CompactTable() : m_memory(0x4000, 0)
    {
        Bytes table;
        // Header: version, common encodings at 28 (2 of them), no
        // personalities, first-level index at 36 with 3 entries.
        for (uint32_t v : {1u, 28u, 2u, 0u, 0u, 36u, 3u})
            putU32(table, v);
        putU32(table, 0x01000000); // common 0: frame based
        putU32(table, 0x02030000); // common 1: frameless, 3 * 8 bytes, no registers
        const uint32_t firstPage = 128, secondPage = 192;
        for (uint32_t v : {kFunctions, firstPage, 0u, kSecondPage, secondPage, 0u, kEnd, 0u, 0u})
            putU32(table, v);
        table.resize(firstPage);
        // Compressed page: entries at 12, 4 of them; page encodings at 28, 2.
        putU32(table, 3);
        for (uint16_t v : {uint16_t(12), uint16_t(4), uint16_t(28), uint16_t(2)}) {
            table.push_back(static_cast<uint8_t>(v));
            table.push_back(static_cast<uint8_t>(v >> 8));
        }
        putU32(table, (0u << 24) | 0x000); // function A at +0x000: frame based
        putU32(table, (1u << 24) | 0x100); // B at +0x100: frameless immediate
        putU32(table, (3u << 24) | 0x200); // C at +0x200: page encoding 1
        putU32(table, (2u << 24) | 0x300); // D at +0x300: page encoding 0
        putU32(table, 0x02050405); // frameless, 5 * 8 bytes, 1 register: rbp (digit 5)
        putU32(table, 0x00000000); // no unwind information
        table.resize(secondPage);
        putU32(table, 2); // regular page
        std::copy(table.begin(), table.end(), m_memory.begin());
    }

    uint64_t loadAddress() const { return reinterpret_cast<uint64_t>(m_memory.data()) + 0x2000; }
    uint64_t unwindInfo() const { return reinterpret_cast<uint64_t>(m_memory.data()); }
    uint64_t function(uint32_t offset) const { return loadAddress() + kFunctions + offset; }

    bool init(FLTCompactUnwindContext *reader) const
    {
        const uint64_t start = reinterpret_cast<uint64_t>(m_memory.data());
        return FLTCompactUnwindInit(reader, unwindInfo(), 0, loadAddress(), start,
                                    start + m_memory.size());
    }

    std::vector<uint8_t> m_memory;
};

TEST(CompactUnwind, LookupsInCompressedAndRegularPages)
{
    FaultlineTestContext report;
    CompactTable table;
    FLTCompactUnwindContext reader;
    ASSERT_TRUE(table.init(&reader));
    struct Case
    {
        const char *name;
        uint64_t pc;
        bool found;
        uint32_t encoding;
        uint64_t start;
        uint64_t end;
    };
    const Case cases[] = {
        {"first byte of the first function", table.function(0), true, 0x01000000, table.function(0),
         table.function(0x100)},
        {"inside B", table.function(0x180), true, 0x02030000, table.function(0x100),
         table.function(0x200)},
        {"last function ends at the next first-level entry", table.function(0x3ff), true,
         0x02050405, table.function(0x300), table.loadAddress() + CompactTable::kSecondPage},
        {"no unwind information", table.function(0x210), false, 0, 0, 0},
        {"regular page", table.loadAddress() + CompactTable::kSecondPage + 4, false, 0, 0, 0},
        {"past the sentinel", table.loadAddress() + CompactTable::kEnd, false, 0, 0, 0},
        {"below the first entry", table.loadAddress() + 0x10, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        FLTCompactUnwindResult result;
        EXPECT_EQ(FLTCompactUnwindLookup(&reader, c.pc, &result), c.found) << c.name;
        if (!c.found)
            continue;
        EXPECT_EQ(result.encoding, c.encoding) << c.name;
        EXPECT_EQ(result.functionStart, c.start) << c.name;
        EXPECT_EQ(result.functionEnd, c.end) << c.name;
    }
    EXPECT_NE(report.sdkLog().find("Encountered a regular second-level page"), std::string::npos);

    // Version 2 is refused.
    table.m_memory[0] = 2;
    EXPECT_FALSE(table.init(&reader));
    EXPECT_NE(report.sdkLog().find("Error: bad unwind_info structure version (2 != 1)"),
              std::string::npos);
}

TEST(CompactUnwind, EncodingsApplied)
{
    FaultlineTestContext report;
    CompactTable table;
    FLTCompactUnwindContext reader;
    ASSERT_TRUE(table.init(&reader));
    alignas(16) uint64_t stack[8] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    const auto at = [&](int i) {
        return reinterpret_cast<uint64_t>(&stack[i]);
    };
    struct Case
    {
        const char *name;
        uint64_t pc;
        uint64_t rbp;
        uint64_t wantPC;
        uint64_t wantSP;
        uint64_t wantRbp;
    };
    const Case cases[] = {
        // Frame based: the record at rbp.
        {"frame", table.function(8), at(2), 0x13, at(4), 0x12},
        // Frameless, 24 bytes, nothing saved: the return address at rsp + 16.
        {"frameless", table.function(0x108), 0x99, 0x12, at(3), 0x99},
        // Frameless, 40 bytes, rbp saved just below the return address.
        {"frameless with rbp", table.function(0x308), 0x99, 0x14, at(5), 0x13},
    };
    for (const Case &c : cases) {
        FLTMachineContext state {};
        state.ss.rip = c.pc;
        state.ss.rsp = at(0);
        state.ss.rbp = c.rbp;
        FLTUnwindContext context;
        FLTUnwindInit(&context, &state);
        // The return addresses in this fixture are below 4096 on purpose of
        // readability; shift them into the valid range.
        for (uint64_t &word : stack)
            word = (word & 0xff) | 0x10000;
        ASSERT_TRUE(FLTCompactUnwindLookupAndCompute(&reader, &context, c.pc)) << c.name;
        EXPECT_EQ(context.registers.ss.rip, c.wantPC | 0x10000) << c.name;
        EXPECT_EQ(context.registers.ss.rsp, c.wantSP) << c.name;
        EXPECT_EQ(context.registers.ss.rbp, c.wantRbp == 0x99 ? 0x99 : (c.wantRbp | 0x10000))
            << c.name;
    }

    // Permutations: six registers in a given order.
    uint32_t digits[6];
    uint32_t registers[6];
    const uint32_t encoding = (6u << 10) | 0; // permutation 0: ascending
    ASSERT_TRUE(FLTCompactUnwindDecompressPermutation(encoding, digits));
    ASSERT_TRUE(FLTCompactUnwindRemapRegisters(6, digits, registers));
    EXPECT_EQ(std::vector<uint32_t>(registers, registers + 6),
              (std::vector<uint32_t> {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(FLTCompactUnwindDecompressPermutation((2u << 10) | 9, digits)); // 9 = 1*5 + 4
    ASSERT_TRUE(FLTCompactUnwindRemapRegisters(2, digits, registers));
    EXPECT_EQ(registers[0], 2u);
    EXPECT_EQ(registers[1], 6u);
    EXPECT_FALSE(FLTCompactUnwindDecompressPermutation(7u << 10, digits));

    FLTCompactUnwindResult invalid {0x05000000, table.function(0), table.function(0x100)};
    FLTUnwindContext context;
    FLTUnwindInit(&context, nullptr);
    EXPECT_FALSE(FLTCompactUnwindComputeRegisters(&reader, &invalid, &context, table.function(0)));
    EXPECT_NE(report.sdkLog().find("Invalid encoding 5000000"), std::string::npos);
}

} // namespace
