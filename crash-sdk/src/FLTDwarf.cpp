/*
 * Finds the DWARF call frame record that covers a program counter and uses it to step an x86-64
 * register context from one frame to its caller. The lookup goes through the .eh_frame_hdr table
 * or a walk of .eh_frame and parses the FDE with its CIE. Their two instruction streams are then
 * run into a row of register rules, and the row is applied to the context. Rules that hold
 * expressions go to a small stack machine. Parsing reads through a bounded cursor whose failed
 * flag sticks, so a caller can do several reads and test once.
 */
#include "Faultline/FLTDwarf.h"

#include "Faultline/FLTSDKLog.h"
#include "Faultline/FLTSafeMemory.h"
#include "Faultline/FLTUnwind.h"

#include <cstddef>
#include <cstring>

namespace {

// An expression that runs longer than this is looping (a branch back).
constexpr uint32_t kMaximumExpressionSteps = 10000;
// The CIE program has no target of its own. This value stands in for one that ordinary advances do
// not reach, so the program runs to its end.
constexpr uint64_t kLocationMaximum = 0x7fffffffffffffffULL;

// Compares length with the room left, not at + length with the end, because that sum could wrap.
// With start 0x1000 and end 0x1010, 8 bytes at 0x1008 fit and 9 do not; zero bytes at the end also
// fit.
bool inBounds(const FLTDwarfBounds &bounds, uint64_t at, uint64_t length)
{
    return at >= bounds.start && at <= bounds.end && length <= bounds.end - at;
}

// Reads a T at the cursor and moves past it. A read that does not fit sets failed, leaves the
// position alone and gives 0, and later reads on that cursor do the same. A 0 therefore means
// nothing until failed has been checked.
template<typename T>
__attribute__((always_inline)) inline T readFixed(FLTDwarfCursor *cursor)
{
    if (cursor->failed || !inBounds(cursor->bounds, cursor->at, sizeof(T))) {
        cursor->failed = true;
        return 0;
    }
    T value;
    // Table fields need not be aligned for T, so the bytes are copied and not read through a typed
    // pointer.
    memcpy(&value, reinterpret_cast<const void *>(cursor->at), sizeof(T));
    cursor->at += sizeof(T);
    return value;
}

FLTDwarfCursor cursorAt(uint64_t at, FLTDwarfBounds bounds)
{
    return FLTDwarfCursor {at, bounds, false};
}

// Reads a register rule operand list entry for a register number; rules of
// registers the unwinder does not track are parsed and dropped.
FLTDwarfRule *ruleFor(FLTDwarfRegisterRules *rules, uint64_t number)
{
    return number < FLTDwarfRegisterCount ? &rules->registers[number] : nullptr;
}

// Stores a rule, or drops it when the register is not tracked. The callers have consumed the
// operands by then, so the instruction stream stays in step either way.
void setRule(FLTDwarfRegisterRules *rules, uint64_t number, uint32_t kind, uint64_t value)
{
    if (FLTDwarfRule *rule = ruleFor(rules, number))
        *rule = {kind, value};
}

// Skips an expression block (ULEB128 length and the bytes) and returns the
// address of its length field.
uint64_t skipBlock(FLTDwarfCursor *cursor)
{
    // The address of the length field is kept, not that of the first opcode, because
    // machinePrepare reads the length again when the expression is run.
    const uint64_t block = cursor->at;
    const uint64_t length = FLTDwarfReadULEB128(cursor);
    if (cursor->failed || !inBounds(cursor->bounds, cursor->at, length)) {
        cursor->failed = true;
        return 0;
    }
    cursor->at += length;
    return block;
}

// The machine-state word of a DWARF register number below 17.
constexpr size_t kRegisterOffsets[FLTDwarfRegisterCount] = {
    offsetof(FLTThreadState, rax), offsetof(FLTThreadState, rdx), offsetof(FLTThreadState, rcx),
    offsetof(FLTThreadState, rbx), offsetof(FLTThreadState, rsi), offsetof(FLTThreadState, rdi),
    offsetof(FLTThreadState, rbp), offsetof(FLTThreadState, rsp), offsetof(FLTThreadState, r8),
    offsetof(FLTThreadState, r9),  offsetof(FLTThreadState, r10), offsetof(FLTThreadState, r11),
    offsetof(FLTThreadState, r12), offsetof(FLTThreadState, r13), offsetof(FLTThreadState, r14),
    offsetof(FLTThreadState, r15), offsetof(FLTThreadState, rip),
};

// Maps a DWARF number to its field through the offset table, which follows DWARF order: 1 is rdx
// and 2 is rcx. The index is not checked here, so number must be below FLTDwarfRegisterCount.
uint64_t *registerSlot(FLTThreadState *s, uint64_t number)
{
    return reinterpret_cast<uint64_t *>(reinterpret_cast<char *>(s) + kRegisterOffsets[number]);
}

} // namespace

uint8_t FLTDwarfReadUInt8(FLTDwarfCursor *cursor)
{
    return readFixed<uint8_t>(cursor);
}

uint16_t FLTDwarfReadUInt16(FLTDwarfCursor *cursor)
{
    return readFixed<uint16_t>(cursor);
}

uint32_t FLTDwarfReadUInt32(FLTDwarfCursor *cursor)
{
    return readFixed<uint32_t>(cursor);
}

uint64_t FLTDwarfReadUInt64(FLTDwarfCursor *cursor)
{
    return readFixed<uint64_t>(cursor);
}

namespace {

// Gathers 7 bits from each byte, lowest group first, until a byte has its top bit clear: 0x90 0x01
// gives 0x10 + (1 << 7) = 144. Ten bytes are enough for 64 bits, so a tenth byte that still asks
// for more fails the cursor.
__attribute__((always_inline)) inline uint64_t readUleb(FLTDwarfCursor *cursor)
{
    uint64_t value = 0;
    unsigned shift = 0;
    for (int i = 0; i < 10; ++i) {
        const uint8_t byte = readFixed<uint8_t>(cursor);
        if (cursor->failed)
            return 0;
        if (shift < 64)
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80))
            return value;
    }
    cursor->failed = true;
    return 0;
}

// Gathers bits as readUleb does, then takes bit 0x40 of the last byte as the sign. The single byte
// 0x78 leaves 0x78 with shift 7; the sign bit is set, so the bits from 7 up are filled with ones
// and the result is -8.
__attribute__((always_inline)) inline int64_t readSleb(FLTDwarfCursor *cursor)
{
    uint64_t value = 0;
    unsigned shift = 0;
    for (int i = 0; i < 10; ++i) {
        const uint8_t byte = readFixed<uint8_t>(cursor);
        if (cursor->failed)
            return 0;
        if (shift < 64)
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
        shift += 7;
        if (!(byte & 0x80)) {
            // After ten bytes shift is 70 and there are no higher bits left to fill. Shifting a
            // 64-bit value that far would be undefined.
            if (shift < 64 && (byte & 0x40))
                value |= ~0ULL << shift;
            return static_cast<int64_t>(value);
        }
    }
    cursor->failed = true;
    return 0;
}

} // namespace

uint64_t FLTDwarfReadULEB128(FLTDwarfCursor *cursor)
{
    return readUleb(cursor);
}

int64_t FLTDwarfReadSLEB128(FLTDwarfCursor *cursor)
{
    return readSleb(cursor);
}

// Returns the address of the string inside the table, not a copy, and leaves the cursor after the
// terminator. If no terminator lies within the bounds, the cursor fails and the result is 0.
uint64_t FLTDwarfReadString(FLTDwarfCursor *cursor)
{
    const uint64_t start = cursor->at;
    while (!cursor->failed && readFixed<uint8_t>(cursor) != 0) { }
    return cursor->failed ? 0 : start;
}

// A first word of 0xffffffff announces the 64-bit form, whose length is in the next 8 bytes. In
// both forms the cursor ends at the first byte that the length counts, and callers add the length
// to that position to find the end of the record.
uint64_t FLTDwarfReadInitialLength(FLTDwarfCursor *cursor)
{
    const uint32_t length = readFixed<uint32_t>(cursor);
    if (length == 0xffffffffU)
        return readFixed<uint64_t>(cursor);
    return length;
}

// Decodes one pointer in the exception-table encoding. The low four bits choose the stored format,
// the next three the base to add, and the top bit asks for a load from the resulting address. The
// encoding 0xff means that no pointer is present: it gives 0 and consumes nothing. With encoding
// 0x1b, a field at 0x2000 that holds -0x100 gives 0x1f00. On failure the cursor may already have
// moved.
uint64_t FLTParseAddressWithEncodingAndAdvance(FLTDwarfCursor *cursor, uint8_t encoding,
                                               uint64_t dataBase)
{
    if (encoding == 0xff)
        return 0;
    if (!cursor)
        return FLTDwarfInvalidAddress;
    // A pc-relative value counts from the encoded field itself, so the address is saved before the
    // read moves the cursor.
    const uint64_t start = cursor->at;
    uint64_t value;
    switch (encoding & 0x0f) {
    case 0x0:
    case 0x4:
    case 0xc:
        value = readFixed<uint64_t>(cursor);
        break;
    case 0x1:
        value = readUleb(cursor);
        break;
    case 0x2:
        value = readFixed<uint16_t>(cursor);
        break;
    case 0x3:
        value = readFixed<uint32_t>(cursor);
        break;
    case 0x9:
        value = static_cast<uint64_t>(readSleb(cursor));
        break;
    case 0xa:
        // The cast through the signed type of the stored width extends the sign. Without it a
        // stored 2-byte -16 would become 65520.
        value = static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int16_t>(readFixed<uint16_t>(cursor))));
        break;
    case 0xb:
        value = static_cast<uint64_t>(
            static_cast<int64_t>(static_cast<int32_t>(readFixed<uint32_t>(cursor))));
        break;
    default:
        FLTSDKLogWarn("Unhandled: encoding 0x%02x", encoding);
        return FLTDwarfInvalidAddress;
    }
    // Tested before a base is added, since the 0 from a failed read would otherwise turn into a
    // plausible address.
    if (cursor->failed)
        return FLTDwarfInvalidAddress;
    switch (encoding & 0x70) {
    case 0x00:
        break;
    case 0x10:
        value += start;
        break;
    case 0x30:
        // A base of 0 counts as none given, so a data-relative pointer cannot be resolved and is
        // refused.
        if (dataBase == 0) {
            FLTSDKLogWarn("Unhandled: relative encoding 0x%02x", encoding);
            return FLTDwarfInvalidAddress;
        }
        value += dataBase;
        break;
    default:
        FLTSDKLogWarn("Unhandled: relative encoding 0x%02x", encoding);
        return FLTDwarfInvalidAddress;
    }
    if (encoding & 0x80) {
        // An indirect pointer lives in the image's data (a GOT slot): read
        // it safely, it need not lie in the table's bounds.
        uint64_t target = 0;
        if (value == 0)
            return FLTDwarfInvalidAddress;
        if (inBounds(cursor->bounds, value, sizeof target))
            memcpy(&target, reinterpret_cast<const void *>(value), sizeof target);
        else if (!FLTReadMemory(value, &target, sizeof target))
            return FLTDwarfInvalidAddress;
        value = target;
    }
    return value;
}

// Fills record from the CIE at address. Versions 1 and 3 are accepted, and the augmentation string
// must be empty or start with z. The augmentation and instructions fields hold addresses within
// the table, not copies, so the record can be used only while the table stays mapped. After false
// the record may be partly filled.
bool FLTDwarfParseCIERecord(FLTDwarfCIERecord *record, uint64_t address, FLTDwarfBounds bounds,
                            uint64_t dataBase)
{
    if (!record || address < 4096)
        return false;
    memset(record, 0, sizeof *record);
    FLTDwarfCursor cursor = cursorAt(address, bounds);
    record->length = FLTDwarfReadInitialLength(&cursor);
    if (cursor.failed || record->length == 0) {
        FLTSDKLogWarn("Error: CIE length invalid");
        return false;
    }
    const uint64_t recordEnd = cursor.at + record->length;
    if (!inBounds(bounds, cursor.at, record->length)) {
        FLTSDKLogWarn("Error: CIE length invalid");
        return false;
    }
    // From here on reads stop at the end of this record, so a damaged field cannot run on into the
    // next one.
    cursor.bounds.end = recordEnd;
    if (readFixed<uint32_t>(&cursor) != 0)
        FLTSDKLogWarn("Error: CIE flag not found");
    record->version = readFixed<uint8_t>(&cursor);
    if (record->version != 1 && record->version != 3)
        FLTSDKLogWarn("Error: CIE version %u unsupported", record->version);
    record->augmentation = FLTDwarfReadString(&cursor);
    record->codeAlignmentFactor = readUleb(&cursor);
    record->dataAlignmentFactor = readSleb(&cursor);
    // Version 1 stores the return address register in one byte, version 3 as a ULEB128. On x86-64
    // it is normally 16, the number of rip.
    if (record->version == 1) {
        record->returnAddressRegister = readFixed<uint8_t>(&cursor);
    } else if (record->version == 3) {
        record->returnAddressRegister = readUleb(&cursor);
    } else {
        FLTSDKLogWarn("Error: CIE version %u unsupported", record->version);
        return false;
    }
    // This has to come before the augmentation string is looked at: if reading it failed, its
    // address is 0.
    if (cursor.failed)
        return false;
    record->pointerEncoding = 0; // absolute unless "R" says otherwise
    // The memset left these encodings at 0, which would mean an absolute 8-byte pointer; 0xff says
    // that there is no such pointer.
    record->lsdaEncoding = 0xff;
    record->personalityEncoding = 0xff;
    const auto *augmentation = reinterpret_cast<const char *>(record->augmentation);
    if (augmentation[0] != '\0') {
        if (augmentation[0] != 'z') {
            FLTSDKLogWarn("Error: Unimplemented: augmentation string %s", augmentation);
            return false;
        }
        record->hasAugmentationData = true;
        // A string that starts with z promises the size of its data first, so the end of the data
        // is known before the letters are decoded.
        const uint64_t dataLength = readUleb(&cursor);
        const uint64_t dataEnd = cursor.at + dataLength;
        if (cursor.failed || !inBounds(cursor.bounds, cursor.at, dataLength))
            return false;
        // The letters are taken in order because most consume their own bytes of the data. For
        // "zPLR" these are a personality encoding and pointer, then one LSDA encoding byte and one
        // pointer encoding byte. An unknown letter ends the parse, since the size of its data is
        // not known.
        for (const char *entry = augmentation + 1; *entry; ++entry) {
            switch (*entry) {
            case 'L':
                record->lsdaEncoding = readFixed<uint8_t>(&cursor);
                break;
            case 'P':
                record->personalityEncoding = readFixed<uint8_t>(&cursor);
                {
                    // The pointer may be indirect, through a slot elsewhere in
                    // the image.
                    FLTDwarfCursor wide = cursor;
                    wide.bounds = bounds;
                    record->personality = FLTParseAddressWithEncodingAndAdvance(
                        &wide, record->personalityEncoding, dataBase);
                    // Position and failure are taken back from the wide cursor, while cursor keeps
                    // its narrower bounds. A pointer that ran past the record counts as a failure.
                    cursor.at = wide.at;
                    cursor.failed = cursor.failed || wide.failed || wide.at > cursor.bounds.end;
                }
                if (record->personality == FLTDwarfInvalidAddress) {
                    FLTSDKLogWarn("Error: Found an invalid start address");
                    return false;
                }
                break;
            case 'R':
                record->pointerEncoding = readFixed<uint8_t>(&cursor);
                break;
            case 'S':
                record->signalFrame = true;
                break;
            default:
                FLTSDKLogWarn("Error: Unhandled augmentation string entry %c", *entry);
                return false;
            }
            if (cursor.failed || cursor.at > dataEnd)
                return false;
        }
        // Bytes that no letter claimed are skipped, so the instructions begin where the stated
        // size ends.
        cursor.at = dataEnd;
    }
    if (cursor.failed || cursor.at > recordEnd)
        return false;
    record->instructions = cursor.at;
    record->instructionsLength = static_cast<uint32_t>(recordEnd - cursor.at);
    return true;
}

// Parses the FDE at address. Its CIE is parsed into cie here or, with parseCIE false, must already
// be there, because the CIE's pointer encoding decides how the code range is read. On success
// pcBegin is an address, pcRange is a length in bytes, and instructions marks the FDE's own
// program, which runs to the end of the record.
bool FLTDwarfParseFDERecord(FLTDwarfFDERecord *fde, bool parseCIE, FLTDwarfCIERecord *cie,
                            uint64_t address, FLTDwarfBounds bounds, uint64_t dataBase)
{
    if (!fde || !cie || address < 4096)
        return false;
    memset(fde, 0, sizeof *fde);
    FLTDwarfCursor cursor = cursorAt(address, bounds);
    fde->length = FLTDwarfReadInitialLength(&cursor);
    if (cursor.failed || fde->length == 0) {
        FLTSDKLogWarn("Error: FDE has zero length");
        return false;
    }
    if (!inBounds(bounds, cursor.at, fde->length))
        return false;
    const uint64_t recordEnd = cursor.at + fde->length;
    cursor.bounds.end = recordEnd;
    // The CIE pointer is a distance back from its own field: a field at 0x5024 that holds 0x24
    // leads to a CIE at 0x5000. A value of 0 is the mark of a CIE, so such a record is not an FDE.
    const uint64_t ciePointerField = cursor.at;
    fde->ciePointer = readFixed<uint32_t>(&cursor);
    if (cursor.failed || fde->ciePointer == 0) {
        FLTSDKLogWarn("Error: CIE offset invalid");
        return false;
    }
    if (parseCIE) {
        // The caller's bounds are passed, not those of the cursor, because the CIE lies outside
        // this record.
        if (!FLTDwarfParseCIERecord(cie, ciePointerField - fde->ciePointer, bounds, dataBase)) {
            FLTSDKLogWarn("Error: Unable to parse CIE record");
            return false;
        }
    }
    // This matters above all when parseCIE is false and cie comes from the caller.
    if (cie->length == 0 || (cie->version != 1 && cie->version != 3)) {
        FLTSDKLogWarn("Error: CIE invalid");
        return false;
    }
    fde->pcBegin = FLTParseAddressWithEncodingAndAdvance(&cursor, cie->pointerEncoding, dataBase);
    if (fde->pcBegin == FLTDwarfInvalidAddress) {
        FLTSDKLogWarn("Error: Found an invalid start address");
        return false;
    }
    // The range is a length, so only the storage format applies. For encoding 0x1b the mask leaves
    // 0x0b, and no base is added.
    fde->pcRange = FLTParseAddressWithEncodingAndAdvance(&cursor, cie->pointerEncoding & 0x0f);
    if (fde->pcRange == FLTDwarfInvalidAddress) {
        FLTSDKLogWarn("Error: Found an invalid address range");
        return false;
    }
    if (cie->hasAugmentationData) {
        // The augmentation data of an FDE is not needed to step a frame, so its stated size is
        // used to jump to the instructions.
        const uint64_t skip = readUleb(&cursor);
        if (cursor.failed || !inBounds(cursor.bounds, cursor.at, skip))
            return false;
        cursor.at += skip;
    }
    if (cursor.failed)
        return false;
    fde->instructions = cursor.at;
    fde->instructionsLength = static_cast<uint32_t>(recordEnd - cursor.at);
    return true;
}

// Takes an offset from the start of .eh_frame and refuses a sum that wraps past the top of the
// address space.
bool FLTDwarfInitFDEWithOffset(FLTDwarfCFIRecord *record, uint64_t ehFrame, uint64_t offset)
{
    if (!record || ehFrame == 0 || offset == 0 || ehFrame + offset == 0
        || ehFrame + offset < ehFrame)
        return false;
    return FLTDwarfInitFDE(record, ehFrame + offset);
}

// record->bounds and record->dataBase must be set before the call, since they steer the parse; the
// fde and cie members are what it fills in.
bool FLTDwarfInitFDE(FLTDwarfCFIRecord *record, uint64_t fdeAddress)
{
    if (!record)
        return false;
    return FLTDwarfParseFDERecord(&record->fde, true, &record->cie, fdeAddress, record->bounds,
                                  record->dataBase);
}

// Reads the start of .eh_frame out of its header. The count and table encodings, the third and
// fourth bytes, are read just to reach the pointer behind them. A header that cannot be read or
// has a version other than 1 gives 0.
uint64_t FLTDwarfEhFrameFromHeader(uint64_t ehFrameHeader, FLTDwarfBounds bounds)
{
    FLTDwarfCursor cursor = cursorAt(ehFrameHeader, bounds);
    const uint8_t version = readFixed<uint8_t>(&cursor);
    const uint8_t pointerEncoding = readFixed<uint8_t>(&cursor);
    readFixed<uint8_t>(&cursor);
    readFixed<uint8_t>(&cursor);
    if (cursor.failed || version != 1)
        return 0;
    const uint64_t ehFrame
        = FLTParseAddressWithEncodingAndAdvance(&cursor, pointerEncoding, ehFrameHeader);
    return ehFrame == FLTDwarfInvalidAddress ? 0 : ehFrame;
}

namespace {

// Entry `index` of the search table: a 4-byte offset from the header,
// possibly unaligned. The caller has checked that the table fits.
uint64_t tableEntry(uint64_t header, uint64_t table, uint64_t index)
{
    // index counts 4-byte words, not pairs: pair n keeps its start address at 2n and its FDE at 2n
    // + 1. The offset is signed, so with the header at 0x8000 an entry of -0x1000 gives 0x7000.
    int32_t offset;
    memcpy(&offset, reinterpret_cast<const void *>(table + 4 * index), sizeof offset);
    return header + static_cast<uint64_t>(static_cast<int64_t>(offset));
}

// Linear walk of .eh_frame for tables without a sorted search table.
bool walkEhFrame(FLTDwarfCFIRecord *record, uint64_t ehFrame, uint64_t pc)
{
    uint64_t at = ehFrame;
    for (;;) {
        FLTDwarfCursor cursor = cursorAt(at, record->bounds);
        const uint64_t length = FLTDwarfReadInitialLength(&cursor);
        // A zero length is the terminator of the section. A length that does not fit ends the walk
        // too, because the next record is found through it.
        if (cursor.failed || length == 0 || !inBounds(record->bounds, cursor.at, length))
            return false;
        const uint64_t next = cursor.at + length;
        const uint32_t id = readFixed<uint32_t>(&cursor);
        // An id of 0 marks a CIE, which is passed over, as is an FDE that does not parse. The
        // subtraction is unsigned, so a pc below pcBegin wraps to a huge distance and falls
        // outside the range.
        if (!cursor.failed && id != 0 && FLTDwarfInitFDE(record, at)
            && pc - record->fde.pcBegin < record->fde.pcRange)
            return true;
        at = next;
    }
}

} // namespace

// Fills record with the FDE and CIE that cover pc. The usual sorted table is searched by halving;
// a table in another encoding, or one without a count, leads to the linear walk. True means that
// pc lies inside the range of the FDE found. After false the record may hold parts of another
// entry.
bool FLTDwarfFindFDE(FLTDwarfCFIRecord *record, uint64_t ehFrameHeader, uint64_t pc,
                     FLTDwarfBounds bounds)
{
    if (!record || ehFrameHeader < 4096)
        return false;
    memset(record, 0, sizeof *record);
    record->bounds = bounds;
    // Data-relative pointers count from the header here. The record keeps that base for the FDE
    // and CIE parses and for the set_loc instruction.
    record->dataBase = ehFrameHeader;
    FLTDwarfCursor cursor = cursorAt(ehFrameHeader, bounds);
    const uint8_t version = readFixed<uint8_t>(&cursor);
    const uint8_t pointerEncoding = readFixed<uint8_t>(&cursor);
    const uint8_t countEncoding = readFixed<uint8_t>(&cursor);
    const uint8_t tableEncoding = readFixed<uint8_t>(&cursor);
    if (cursor.failed || version != 1) {
        FLTSDKLogWarn("Error: unsupported eh_frame_hdr at %p",
                      reinterpret_cast<void *>(ehFrameHeader));
        return false;
    }
    const uint64_t ehFrame
        = FLTParseAddressWithEncodingAndAdvance(&cursor, pointerEncoding, ehFrameHeader);
    if (ehFrame == FLTDwarfInvalidAddress || ehFrame == 0)
        return false;
    // The usual table: pairs of 4-byte offsets from the header, sorted.
    if (tableEncoding != 0x3b || countEncoding == 0xff)
        return walkEhFrame(record, ehFrame, pc);
    const uint64_t count
        = FLTParseAddressWithEncodingAndAdvance(&cursor, countEncoding, ehFrameHeader);
    uint64_t tableSize = 0;
    // The count is read from the table, so its product needs the overflow test: 2^61 entries of 8
    // bytes would wrap to a size of 0 and pass the bounds check. tableEntry relies on this check
    // and makes none of its own.
    if (count == FLTDwarfInvalidAddress || count == 0
        || __builtin_mul_overflow(count, uint64_t {8}, &tableSize)
        || !inBounds(bounds, cursor.at, tableSize)) {
        FLTSDKLogWarn("Error: eh_frame_hdr table of %llu entries does not fit its section",
                      static_cast<unsigned long long>(count));
        return false;
    }
    const uint64_t table = cursor.at;
    // The match stays within low up to but not including high, and entry low starts at or below pc
    // unless low is still 0. For starts 0x100, 0x200, 0x300 and pc 0x250, middle 1 raises low to
    // 1, middle 2 lowers high to 2, and the search ends on entry 1.
    uint64_t low = 0, high = count;
    while (high - low > 1) {
        const uint64_t middle = low + (high - low) / 2;
        if (tableEntry(ehFrameHeader, table, 2 * middle) <= pc)
            low = middle;
        else
            high = middle;
    }
    // middle is at least 1 in the loop, so entry 0 has not been compared yet. A pc below the whole
    // table is caught here.
    if (pc < tableEntry(ehFrameHeader, table, 2 * low))
        return false;
    const uint64_t fde = tableEntry(ehFrameHeader, table, 2 * low + 1);
    if (!FLTDwarfInitFDE(record, fde))
        return false;
    // The table gives starts without lengths, so a pc in a gap between two functions lands on the
    // entry before the gap.
    if (pc - record->fde.pcBegin >= record->fde.pcRange) {
        FLTSDKLogInfo("PC %p is outside its FDE", reinterpret_cast<void *>(pc));
        return false;
    }
    return true;
}

// Runs one call frame program over rules, up to the row that holds target, a distance in bytes
// from pcBegin. Instructions edit the row in place, so rules must hold the starting state on
// entry. initial is the row left by the CIE, which the restore instructions copy from, or null
// while the CIE itself runs. Reaching the target early also returns true. After false the row may
// be half edited and should not be applied.
bool FLTDwarfInstructionsEnumerate(uint64_t instructions, uint64_t length,
                                   const FLTDwarfCFIRecord *record, FLTDwarfRegisterRules *rules,
                                   const FLTDwarfRegisterRules *initial, uint64_t target)
{
    if (!record || !rules) {
        FLTSDKLogWarn("Error: inputs invalid");
        return false;
    }
    const FLTDwarfCIERecord &cie = record->cie;
    // The saved rows last for one run, so a restore in the FDE cannot reach a row remembered by
    // the CIE.
    FLTDwarfRegisterRules remembered[FLTDwarfRememberDepth];
    int rememberedCount = 0;
    FLTDwarfCursor cursor = cursorAt(instructions, record->bounds);
    if (!inBounds(record->bounds, instructions, length))
        return false;
    cursor.bounds.end = instructions + length;
    const uint64_t end = instructions + length;
    FLTSDKLogTraceWarn("Running instructions from %p to %p", reinterpret_cast<void *>(instructions),
                       reinterpret_cast<void *>(end));
    uint64_t location = 0;
    // An advance that would pass the target ends the run: the row holding
    // the target is complete. One that leaves 64 bits passes every target.
    auto advance = [&](uint64_t units) {
        // location stays at or below target, so the subtraction cannot wrap. With a code alignment
        // factor of 1, location 4 and target 9, an advance of 5 is taken and the run goes on,
        // since the instructions after it belong to the target's row; an advance of 6 ends the
        // run.
        uint64_t delta = 0;
        if (__builtin_mul_overflow(units, cie.codeAlignmentFactor, &delta)
            || delta > target - location)
            return false;
        location += delta;
        return true;
    };
    // A factored offset that leaves 64 bits describes no frame: the program
    // is refused.
    bool overflowed = false;
    auto factored = [&](int64_t offset) {
        // A stored offset of 2 with a data alignment factor of -8 gives -16. It is kept as an
        // unsigned number, and adding it to the CFA later wraps round to the address 16 below.
        int64_t product = 0;
        if (__builtin_mul_overflow(offset, cie.dataAlignmentFactor, &product))
            overflowed = true;
        return static_cast<uint64_t>(product);
    };
    auto factoredUnsigned = [&](uint64_t offset) {
        // A larger value would turn negative in the cast below, so it is counted as an overflow.
        if (offset > static_cast<uint64_t>(INT64_MAX)) {
            overflowed = true;
            return uint64_t {0};
        }
        return factored(static_cast<int64_t>(offset));
    };
    while (cursor.at < end && !overflowed) {
        const uint8_t opcode = readFixed<uint8_t>(&cursor);
        // The top two bits select one of three compact instructions whose operand sits in the low
        // six. When both are clear, the whole byte is the opcode. 0x86 is thus an offset rule for
        // register 6, rbp.
        const uint8_t operand = opcode & 0x3f;
        switch (opcode & 0xc0) {
        case 0x40:
            FLTSDKLogTraceWarn("DW_CFA_advance_loc %u", static_cast<unsigned>(operand));
            if (!advance(operand))
                return true;
            continue;
        case 0x80: {
            const uint64_t offset = readUleb(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_offset %u, %lld", static_cast<unsigned>(operand),
                               static_cast<long long>(offset));
            setRule(rules, operand, FLTDwarfRuleOffset, factoredUnsigned(offset));
            continue;
        }
        case 0xc0:
            // Without a CIE row to go back to, restoring a register means that it keeps its value.
            if (initial && operand < FLTDwarfRegisterCount)
                rules->registers[operand] = initial->registers[operand];
            else
                setRule(rules, operand, FLTDwarfRuleUnchanged, 0);
            continue;
        default:
            break;
        }
        switch (opcode) {
        case 0x00: // nop
            FLTSDKLogTraceWarn("DW_CFA_nop");
            break;
        case 0x01: { // set_loc
            const uint64_t address = FLTParseAddressWithEncodingAndAdvance(
                &cursor, cie.pointerEncoding, record->dataBase);
            if (address == FLTDwarfInvalidAddress || address < record->fde.pcBegin)
                return false;
            FLTSDKLogTraceWarn("DW_CFA_set_loc %lu", static_cast<unsigned long>(address));
            const uint64_t newLocation = address - record->fde.pcBegin;
            // set_loc names an address where the advances give a distance, but the rule is the
            // same: a row that starts beyond the target is not entered.
            if (newLocation > target)
                return true;
            location = newLocation;
            break;
        }
        case 0x02:
            FLTSDKLogTraceWarn("DW_CFA_advance_loc1");
            // A failed operand read gives an advance of 0, which does not end the run, so the
            // cursor check after the switch still sees the failure.
            if (!advance(readFixed<uint8_t>(&cursor)))
                return true;
            break;
        case 0x03:
            FLTSDKLogTraceWarn("DW_CFA_advance_loc2");
            if (!advance(readFixed<uint16_t>(&cursor)))
                return true;
            break;
        case 0x04:
            FLTSDKLogTraceWarn("DW_CFA_advance_loc4");
            if (!advance(readFixed<uint32_t>(&cursor)))
                return true;
            break;
        case 0x05: { // offset_extended
            // Both operands go into named values first because C++ does not fix the order in which
            // function arguments are evaluated, and the stream has the register before the offset.
            const uint64_t reg = readUleb(&cursor);
            const uint64_t offset = readUleb(&cursor);
            setRule(rules, reg, FLTDwarfRuleOffset, factoredUnsigned(offset));
            break;
        }
        case 0x06: { // restore_extended
            const uint64_t reg = readUleb(&cursor);
            if (initial && reg < FLTDwarfRegisterCount)
                rules->registers[reg] = initial->registers[reg];
            else
                setRule(rules, reg, FLTDwarfRuleUnchanged, 0);
            break;
        }
        case 0x07: // undefined
            setRule(rules, readUleb(&cursor), FLTDwarfRuleUndefined, 0);
            break;
        case 0x08: // same_value
            FLTSDKLogTraceWarn("DW_CFA_same_value");
            setRule(rules, readUleb(&cursor), FLTDwarfRuleUnchanged, 0);
            break;
        case 0x09: { // register
            const uint64_t reg = readUleb(&cursor);
            const uint64_t from = readUleb(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_register %llu %llu", static_cast<unsigned long long>(reg),
                               static_cast<unsigned long long>(from));
            setRule(rules, reg, FLTDwarfRuleRegister, from);
            break;
        }
        case 0x0a: // remember_state
            if (rememberedCount == FLTDwarfRememberDepth) {
                FLTSDKLogWarn("Error: DW_CFA_remember_state nested too deep");
                return false;
            }
            // The copy takes the CFA rule along with the register rules, and restore_state brings
            // both back.
            remembered[rememberedCount++] = *rules;
            break;
        case 0x0b: // restore_state: the whole row, the CFA rule included
            if (rememberedCount == 0) {
                FLTSDKLogWarn("Error: DW_CFA_restore_state without remember_state");
                return false;
            }
            *rules = remembered[--rememberedCount];
            break;
        case 0x0c: // def_cfa
            rules->cfaRegister = readUleb(&cursor);
            rules->cfaOffset = readUleb(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_def_cfa %llu, %lld",
                               static_cast<unsigned long long>(rules->cfaRegister),
                               static_cast<long long>(rules->cfaOffset));
            // cfaOf prefers an expression whenever this field is not 0, so a switch back to the
            // register form has to clear it.
            rules->cfaExpression = 0;
            break;
        case 0x0d: // def_cfa_register
            rules->cfaRegister = readUleb(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_def_cfa_register %llu",
                               static_cast<unsigned long long>(rules->cfaRegister));
            rules->cfaExpression = 0;
            break;
        case 0x0e: // def_cfa_offset
            // This offset is in plain bytes and is not multiplied by the data alignment factor.
            // The CFA register stays as it was.
            rules->cfaOffset = readUleb(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_def_cfa_offset %lld",
                               static_cast<long long>(rules->cfaOffset));
            break;
        case 0x0f: // def_cfa_expression
            rules->cfaRegister = FLTDwarfCFAExpressionRegister;
            rules->cfaExpression = skipBlock(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_def_cfa_expression %llu",
                               static_cast<unsigned long long>(rules->cfaExpression));
            break;
        case 0x10: { // expression
            const uint64_t reg = readUleb(&cursor);
            const uint64_t block = skipBlock(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_expression %llu %llu", static_cast<unsigned long long>(reg),
                               static_cast<unsigned long long>(block));
            setRule(rules, reg, FLTDwarfRuleExpression, block);
            break;
        }
        case 0x11: { // offset_extended_sf
            const uint64_t reg = readUleb(&cursor);
            const int64_t offset = readSleb(&cursor);
            setRule(rules, reg, FLTDwarfRuleOffset, factored(offset));
            break;
        }
        case 0x12: // def_cfa_sf
            rules->cfaRegister = readUleb(&cursor);
            // The signed forms are factored: with a data alignment factor of -8, a stored -2 gives
            // a CFA offset of 16.
            rules->cfaOffset = factored(readSleb(&cursor));
            rules->cfaExpression = 0;
            break;
        case 0x13: // def_cfa_offset_sf
            rules->cfaOffset = factored(readSleb(&cursor));
            break;
        case 0x14: { // val_offset
            // With this rule the register's old value is the CFA plus the offset itself, while the
            // plain offset rule loads the value from that address.
            const uint64_t reg = readUleb(&cursor);
            const uint64_t offset = readUleb(&cursor);
            setRule(rules, reg, FLTDwarfRuleValueOffset, factoredUnsigned(offset));
            break;
        }
        case 0x15: { // val_offset_sf
            const uint64_t reg = readUleb(&cursor);
            const int64_t offset = readSleb(&cursor);
            setRule(rules, reg, FLTDwarfRuleValueOffset, factored(offset));
            break;
        }
        case 0x16: { // val_expression
            const uint64_t reg = readUleb(&cursor);
            const uint64_t block = skipBlock(&cursor);
            FLTSDKLogTraceWarn("DW_CFA_val_expression %llu %llu",
                               static_cast<unsigned long long>(reg),
                               static_cast<unsigned long long>(block));
            setRule(rules, reg, FLTDwarfRuleValueExpression, block);
            break;
        }
        case 0x2e: // GNU_args_size: only matters when a handler is entered
            // The operand still has to be consumed, or its bytes would be run as instructions.
            readUleb(&cursor);
            break;
        default:
            FLTSDKLogWarn("Error: Unrecognized DWARF instruction 0x%x", opcode);
            FLTSDKLogWarn("Error: Failed to execute dwarf instruction 0x%x", opcode);
            return false;
        }
        // The compact instructions bypass this test through continue. After a failed read there,
        // the next opcode reads as 0, a nop, and the failure is caught here; if no bytes are left,
        // the check after the loop catches it.
        if (cursor.failed)
            break;
    }
    if (overflowed) {
        FLTSDKLogWarn("Error: DWARF offset past %p leaves 64 bits",
                      reinterpret_cast<void *>(cursor.at));
        return false;
    }
    if (cursor.failed) {
        FLTSDKLogWarn("Error: Failed to execute dwarf instruction past %p",
                      reinterpret_cast<void *>(cursor.at));
        return false;
    }
    return true;
}

// Reads a register by its DWARF number, 0 to 16. The cases must agree with kRegisterOffsets, which
// the storing side uses. An unknown number gives 0, which looks the same as a register that holds
// 0, so the callers here test the range first.
uint64_t FLTDwarfUnwindGetRegisterValue(const FLTUnwindContext *context, uint64_t number)
{
    const FLTThreadState &s = context->registers.ss;
    switch (number) {
    case 0:
        return s.rax;
    case 1:
        return s.rdx;
    case 2:
        return s.rcx;
    case 3:
        return s.rbx;
    case 4:
        return s.rsi;
    case 5:
        return s.rdi;
    case 6:
        return s.rbp;
    case 7:
        return s.rsp;
    case 8:
        return s.r8;
    case 9:
        return s.r9;
    case 10:
        return s.r10;
    case 11:
        return s.r11;
    case 12:
        return s.r12;
    case 13:
        return s.r13;
    case 14:
        return s.r14;
    case 15:
        return s.r15;
    case 16:
        return s.rip;
    default:
        FLTSDKLogWarn("Error: Unrecognized get register number %llu",
                      static_cast<unsigned long long>(number));
        return 0;
    }
}

// registerSlot indexes its table without a check, so numbers out of range are turned away here.
bool FLTDwarfUnwindSetRegisterValue(FLTUnwindContext *context, uint64_t number, uint64_t value)
{
    if (number >= FLTDwarfRegisterCount) {
        FLTSDKLogWarn("Unrecognized set register number %llu",
                      static_cast<unsigned long long>(number));
        return false;
    }
    *registerSlot(&context->registers.ss, number) = value;
    return true;
}

namespace {

// Computes the canonical frame address, the base from which the offset rules count. An expression
// goes before the register form. Otherwise it is a register plus an offset: just after a call,
// with rsp at 0x7000 and an offset of 8, the CFA is 0x7008.
bool cfaOf(const FLTDwarfRegisterRules *rules, FLTDwarfBounds bounds,
           const FLTUnwindContext *context, uint64_t *cfa)
{
    if (rules->cfaExpression) {
        // The machine starts with 0 on its stack here, as there is no CFA yet to hand it.
        if (!FLTDwarfEvalulateExpression(rules->cfaExpression, bounds, context, 0, cfa)) {
            FLTSDKLogWarn("Error: failed to compute CFA expression");
            return false;
        }
        return true;
    }
    if (rules->cfaRegister >= FLTDwarfRegisterCount) {
        FLTSDKLogWarn("Error: CFA register %llu is not tracked",
                      static_cast<unsigned long long>(rules->cfaRegister));
        return false;
    }
    *cfa = FLTDwarfUnwindGetRegisterValue(context, rules->cfaRegister) + rules->cfaOffset;
    return true;
}

// Works out the caller's value of one register from its rule, reading context without changing it.
// The offset and expression rules yield an address to load from, while their value forms yield the
// value itself. Unchanged and undefined rules have no case here and end as failures, so
// FLTDwarfApplyRow sorts them out before the call.
bool savedRegister(const FLTUnwindContext *context, FLTDwarfBounds bounds, uint64_t cfa,
                   const FLTDwarfRule &rule, uint64_t *value, bool traced)
{
    if (traced)
        FLTSDKLogTraceWarn("Getting register %x", rule.kind);
    switch (rule.kind) {
    case FLTDwarfRuleOffset:
        if (!FLTUnwindReadMemory(context, cfa + rule.value, value, sizeof *value)) {
            FLTSDKLogWarn("Error: Unable to read CFA value");
            return false;
        }
        return true;
    case FLTDwarfRuleValueOffset:
        *value = cfa + rule.value;
        return true;
    case FLTDwarfRuleRegister:
        // The register operand comes straight from the table and was stored unchecked, so its
        // range is tested at use.
        if (rule.value >= FLTDwarfRegisterCount)
            return false;
        *value = FLTDwarfUnwindGetRegisterValue(context, rule.value);
        return true;
    case FLTDwarfRuleExpression: {
        uint64_t address = 0;
        // The CFA is on the stack when the expression starts, so its opcodes can compute an
        // address from it.
        if (!FLTDwarfEvalulateExpression(rule.value, bounds, context, cfa, &address)) {
            FLTSDKLogWarn("Error: unable to evaluate expression");
            return false;
        }
        if (!FLTUnwindReadMemory(context, address, value, sizeof *value)) {
            FLTSDKLogWarn("Error: Unable to read memory computed from expression");
            return false;
        }
        return true;
    }
    case FLTDwarfRuleValueExpression:
        if (!FLTDwarfEvalulateExpression(rule.value, bounds, context, cfa, value)) {
            FLTSDKLogWarn("Error: unable to evaluate expression");
            return false;
        }
        return true;
    default:
        FLTSDKLogWarn("Error: Unrecognized register save location 0x%x", rule.kind);
        return false;
    }
}

} // namespace

bool FLTDwarfGetCFA(const FLTDwarfRegisterRules *rules, const FLTDwarfCFIRecord *record,
                    const FLTUnwindContext *context, uint64_t *cfa)
{
    if (!rules || !context || !cfa) {
        FLTSDKLogWarn("Error: invalid input");
        return false;
    }
    // Without a record the bounds are empty: the register form of the CFA still works, but an
    // expression fails at its first read.
    return cfaOf(rules, record ? record->bounds : FLTDwarfBounds {0, 0}, context, cfa);
}

bool FLTDwarfGetSavedRegister(const FLTUnwindContext *context, const FLTDwarfCFIRecord *record,
                              uint64_t cfa, const FLTDwarfRule &rule, uint64_t *value)
{
    return savedRegister(context, record ? record->bounds : FLTDwarfBounds {0, 0}, cfa, rule, value,
                         true);
}

// Builds the rules in force at pc in two runs. The CIE program makes the starting row from a
// zeroed one, then the FDE program edits it as far as the distance of pc from pcBegin. For a pc of
// 0x4010 in a function at 0x4000, the target of the second run is 0x10.
bool FLTDwarfComputeRow(const FLTDwarfCFIRecord *record, uint64_t pc, FLTDwarfRegisterRules *rules)
{
    if (pc < record->fde.pcBegin || pc - record->fde.pcBegin >= record->fde.pcRange) {
        FLTSDKLogWarn("Error: PC %p outside the FDE", reinterpret_cast<void *>(pc));
        return false;
    }
    memset(rules, 0, sizeof *rules);
    if (!FLTDwarfInstructionsEnumerate(record->cie.instructions, record->cie.instructionsLength,
                                       record, rules, nullptr, kLocationMaximum)) {
        FLTSDKLogWarn("Error: Unable to run CIE instructions");
        return false;
    }
    // The copy has to be taken between the two runs: restore instructions in the FDE go back to
    // the row as the CIE left it.
    const FLTDwarfRegisterRules initial = *rules;
    if (!FLTDwarfInstructionsEnumerate(record->fde.instructions, record->fde.instructionsLength,
                                       record, rules, &initial, pc - record->fde.pcBegin)) {
        FLTSDKLogWarn("Error: Unable to run FDE instructions");
        return false;
    }
    return true;
}

// Tells whether applying the row needs the expression machine. Expression rules hold addresses of
// blocks in the table, so such a row depends on those bytes still being readable; other rows are
// plain numbers.
bool FLTDwarfRowUsesExpressions(const FLTDwarfRegisterRules *rules)
{
    if (rules->cfaExpression)
        return true;
    for (const FLTDwarfRule &rule : rules->registers) {
        if (rule.kind == FLTDwarfRuleExpression || rule.kind == FLTDwarfRuleValueExpression)
            return true;
    }
    return false;
}

// Moves context up one frame. The new registers are stored only on the way to Success, so after
// Failure or OutermostFrame the context is as it was. An undefined rule for the return address
// marks the outermost frame. With rsp at 0x7000, a CFA of rsp + 8 and the return address saved at
// CFA - 8, the new pc is loaded from 0x7000 and rsp becomes 0x7008.
FLTDwarfStepResult FLTDwarfApplyRow(const FLTDwarfRegisterRules *rules, FLTDwarfBounds bounds,
                                    uint64_t returnRegister, bool signalFrame,
                                    FLTUnwindContext *context)
{
    uint64_t cfa = 0;
    if (!cfaOf(rules, bounds, context, &cfa)) {
        FLTSDKLogWarn("Error: failed to get CFA");
        return FLTDwarfStepResult::Failure;
    }
    if (returnRegister >= FLTDwarfRegisterCount) {
        FLTSDKLogWarn("Error: return address register %llu is not tracked",
                      static_cast<unsigned long long>(returnRegister));
        return FLTDwarfStepResult::Failure;
    }
    if (rules->registers[returnRegister].kind == FLTDwarfRuleUndefined)
        return FLTDwarfStepResult::OutermostFrame;

    // Every rule reads the registers of the frame as it was before the step:
    // the new values are gathered first and stored together.
    uint64_t values[FLTDwarfRegisterCount];
    uint32_t changed = 0;
    // This stands when the return register has no rule of its own: its present value is then the
    // address to return to.
    uint64_t newPC = FLTDwarfUnwindGetRegisterValue(context, returnRegister);
    // Asked once a row, not once a register: most walks trace nothing.
    const bool traced = FLTSDKLogWants(FLTSDKLogLevelWarn | FLTSDKLogFrameTrace);
    for (uint64_t number = 0; number < FLTDwarfRegisterCount; ++number) {
        const FLTDwarfRule &rule = rules->registers[number];
        if (rule.kind == FLTDwarfRuleUnchanged)
            continue;
        // An undefined register has no value that can be recovered for the caller, so this 0 is
        // what gets stored for it.
        uint64_t value = 0;
        // The usual rule, a register saved in the frame, read directly.
        const bool read = rule.kind == FLTDwarfRuleOffset && !traced
            ? FLTUnwindReadMemory(context, cfa + rule.value, &value, sizeof value)
            : rule.kind == FLTDwarfRuleUndefined
                || savedRegister(context, bounds, cfa, rule, &value, traced);
        if (!read) {
            if (rule.kind == FLTDwarfRuleOffset && !traced)
                FLTSDKLogWarn("Error: Unable to read CFA value");
            FLTSDKLogWarn("Error: Unable to restore register value");
            FLTSDKLogError("Error: Unable to assign DWARF registers");
            return FLTDwarfStepResult::Failure;
        }
        if (number == returnRegister)
            newPC = value;
        values[number] = value;
        // One bit per register, with bit 7 for rsp. values is not initialised, so these bits also
        // say which of its entries may be read.
        changed |= 1u << number;
    }
    // Unless the row has a rule for rsp, the caller's stack pointer is the CFA itself.
    const uint64_t newSP = (changed & (1u << 7)) ? values[7] : cfa;
    // A recursion returns to the same address frame after frame, so only
    // the stack pointer has to move.
    if (newSP == context->registers.ss.rsp) {
        FLTSDKLogWarn("Error: Stack pointer hasn't changed");
        FLTSDKLogError("Error: Unable to assign DWARF registers");
        return FLTDwarfStepResult::Failure;
    }
    FLTThreadState &state = context->registers.ss;
    // bits &= bits - 1 clears the lowest set bit, so a mask of 0x10040 visits register 6 and then
    // 16.
    for (uint32_t bits = changed; bits != 0; bits &= bits - 1) {
        const int number = __builtin_ctz(bits);
        *registerSlot(&state, static_cast<uint64_t>(number)) = values[number];
    }
    // These two stores come after the loop so that they have the last word: rip must get the
    // return address even if the return register is not 16, and rsp must move even when the row
    // has no rule for it.
    state.rsp = newSP;
    state.rip = newPC;
    context->lastStepWasSignalFrame = signalFrame;
    return FLTDwarfStepResult::Success;
}

// Packs a row into a compact form if its CFA is a register plus an offset and the registers it
// changes are all saved at offsets from the CFA. The return register must be among them, because
// FLTDwarfApplyShortRow takes the new pc from nowhere else. After false, out may be partly written
// and the row has to go through FLTDwarfApplyRow.
bool FLTDwarfMakeShortRow(const FLTDwarfRegisterRules *rules, uint64_t returnRegister,
                          bool signalFrame, FLTDwarfShortRow *out)
{
    if (rules->cfaExpression || rules->cfaRegister >= FLTDwarfRegisterCount
        || returnRegister >= FLTDwarfRegisterCount
        || rules->registers[returnRegister].kind != FLTDwarfRuleOffset)
        return false;
    out->count = 0;
    for (uint64_t number = 0; number < FLTDwarfRegisterCount; ++number) {
        const FLTDwarfRule &rule = rules->registers[number];
        if (rule.kind == FLTDwarfRuleUnchanged)
            continue;
        if (rule.kind != FLTDwarfRuleOffset)
            return false;
        // Entries are packed without gaps. If only rbp and rip are saved, entry 0 holds register 6
        // and entry 1 holds register 16.
        out->registers[out->count] = static_cast<uint8_t>(number);
        out->offsets[out->count] = rule.value;
        ++out->count;
    }
    out->cfaRegister = static_cast<uint8_t>(rules->cfaRegister);
    out->cfaOffset = rules->cfaOffset;
    out->returnRegister = static_cast<uint8_t>(returnRegister);
    out->signalFrame = signalFrame;
    return true;
}

// Makes the same step as FLTDwarfApplyRow for a packed row, without a choice of rule kinds and
// without log messages. It does not check register numbers, so the row must come from a call of
// FLTDwarfMakeShortRow that returned true. When a read fails or the stack pointer would not move,
// it returns false and leaves context unchanged.
bool FLTDwarfApplyShortRow(const FLTDwarfShortRow *row, FLTUnwindContext *context)
{
    FLTThreadState &state = context->registers.ss;
    const uint64_t cfa = *registerSlot(&state, row->cfaRegister) + row->cfaOffset;
    uint64_t values[FLTDwarfRegisterCount];
    uint64_t newSP = cfa;
    uint64_t newPC = 0;
    for (uint8_t i = 0; i < row->count; ++i) {
        // values is indexed by entry here, not by register number as in FLTDwarfApplyRow, so the
        // register has to be looked up in row->registers.
        if (!FLTUnwindReadMemory(context, cfa + row->offsets[i], &values[i], sizeof values[i]))
            return false;
        if (row->registers[i] == 7)
            newSP = values[i];
        if (row->registers[i] == row->returnRegister)
            newPC = values[i];
    }
    if (newSP == state.rsp)
        return false;
    // Stores begin after the last read has succeeded, which keeps a failed step from leaving a mix
    // of two frames.
    for (uint8_t i = 0; i < row->count; ++i)
        *registerSlot(&state, row->registers[i]) = values[i];
    state.rsp = newSP;
    state.rip = newPC;
    context->lastStepWasSignalFrame = row->signalFrame;
    return true;
}

// Makes a whole step in one call: it computes the row for pc and applies it. pc is passed apart
// from context, so the row can be chosen for an address other than the context's rip. record must
// already hold a parsed FDE and CIE.
FLTDwarfStepResult FLTDwarfUnwindComputeRegisters(const FLTDwarfCFIRecord *record,
                                                  FLTUnwindContext *context, uint64_t pc)
{
    if (!record || !context) {
        FLTSDKLogError("Error: input invalid");
        return FLTDwarfStepResult::Failure;
    }
    FLTDwarfRegisterRules rules;
    if (!FLTDwarfComputeRow(record, pc, &rules))
        return FLTDwarfStepResult::Failure;
    return FLTDwarfApplyRow(&rules, record->bounds, record->cie.returnAddressRegister,
                            record->cie.signalFrame, context);
}

namespace {

// top is the index of the last value: -1 means empty and -2 broken. An overflow sets -2, after
// which both push and pop refuse to work, so an error cannot be hidden by a later operation.
bool push(FLTDwarfExpressionMachine *m, uint64_t value)
{
    if (m->top < -1 || m->top + 1 >= FLTDwarfStackSize) {
        m->top = -2;
        return false;
    }
    m->stack[++m->top] = value;
    return true;
}

bool pop(FLTDwarfExpressionMachine *m, uint64_t *value)
{
    // Covers both the empty and the broken stack, and leaves it marked as broken.
    if (m->top < 0) {
        m->top = -2;
        return false;
    }
    *value = m->stack[m->top--];
    return true;
}

// Clears the machine and pushes the starting value, so a fresh stack holds one entry with top at
// 0. cursor points at the length prefix until machinePrepare has moved it to the first opcode.
bool machineInit(FLTDwarfExpressionMachine *m, uint64_t expression, FLTDwarfBounds bounds,
                 const FLTUnwindContext *context, uint64_t initialValue)
{
    memset(m, 0, sizeof *m);
    m->top = -1;
    if (expression < 4096)
        return false;
    m->cursor = expression;
    m->bounds = bounds;
    m->context = context;
    return push(m, initialValue);
}

// Consumes the length prefix and sets start and end, the limits for operand reads and branch
// targets. It has to run after machineInit and before the first opcode. An empty expression is
// refused.
bool machinePrepare(FLTDwarfExpressionMachine *m)
{
    FLTDwarfCursor cursor = cursorAt(m->cursor, m->bounds);
    const uint64_t length = readUleb(&cursor);
    if (cursor.failed)
        return false;
    if (length == 0) {
        FLTSDKLogWarn("Error: DWARF expression length is zero");
        return false;
    }
    if (!inBounds(m->bounds, cursor.at, length))
        return false;
    m->cursor = cursor.at;
    m->start = cursor.at;
    m->end = cursor.at + length;
    return true;
}

bool readMemoryOfSize(const FLTDwarfExpressionMachine *m, uint64_t address, unsigned size,
                      uint64_t *value)
{
    // size may be below 8, and the bytes that are not read must come out as 0, so the word is
    // cleared first.
    uint64_t word = 0;
    if (!FLTUnwindReadMemory(m->context, address, &word, size))
        return false;
    *value = word; // little-endian: the low bytes hold the value
    return true;
}

// Replaces the top two values with one result. The value pushed first is the left operand: 10 and
// then 3 under 0x1c, a subtraction, leave 7. Comparisons treat both as signed and leave 1 or 0.
bool binary(FLTDwarfExpressionMachine *m, uint8_t opcode)
{
    uint64_t top = 0, second = 0;
    if (!pop(m, &top) || !pop(m, &second))
        return false;
    const auto a = static_cast<int64_t>(second);
    const auto b = static_cast<int64_t>(top);
    uint64_t result = 0;
    switch (opcode) {
    case 0x1a:
        result = second & top;
        break;
    case 0x1c:
        result = second - top;
        break;
    case 0x1e:
        result = second * top;
        break;
    case 0x21:
        result = second | top;
        break;
    case 0x22:
        result = second + top;
        break;
    case 0x24:
        // C++ leaves a shift by 64 or more undefined, so that case is spelled out: 0 for the two
        // logical shifts and copies of the sign for the arithmetic one.
        result = top >= 64 ? 0 : second << top;
        break;
    case 0x25:
        result = top >= 64 ? 0 : second >> top;
        break;
    case 0x26:
        result = static_cast<uint64_t>(top >= 64 ? (a < 0 ? -1 : 0) : a >> top);
        break;
    case 0x27:
        result = second ^ top;
        break;
    case 0x29:
        result = a == b;
        break;
    case 0x2a:
        result = a >= b;
        break;
    case 0x2b:
        result = a > b;
        break;
    case 0x2c:
        result = a <= b;
        break;
    case 0x2d:
        result = a < b;
        break;
    case 0x2e:
        result = a != b;
        break;
    default:
        return false;
    }
    return push(m, result);
}

// Runs one opcode with a local cursor and writes the position back only if the step succeeded. An
// operand read that fails yields 0, which may already have been pushed, but the check at the end
// still refuses the step. The stack can be changed by then, so evaluation must stop after a false.
bool executeNextOpcode(FLTDwarfExpressionMachine *m)
{
    FLTDwarfCursor cursor = cursorAt(m->cursor, m->bounds);
    cursor.bounds.end = m->end;
    const uint8_t opcode = readFixed<uint8_t>(&cursor);
    uint64_t a = 0, b = 0;
    bool ok = true;
    if (opcode >= 0x30 && opcode <= 0x4f) { // lit0..lit31
        // The constant is part of the opcode: 0x35 pushes 5.
        ok = push(m, opcode - 0x30u);
    } else if (opcode >= 0x70 && opcode <= 0x8f) { // breg0..breg31
        // The register is part of the opcode and a signed offset follows: 0x77 with an offset of
        // 16 pushes rsp + 16.
        const uint64_t reg = opcode - 0x70u;
        const int64_t offset = readSleb(&cursor);
        if (reg >= FLTDwarfRegisterCount) {
            FLTSDKLogWarn("Error: DW_OP_breg invalid register number");
            return false;
        }
        ok = push(m,
                  FLTDwarfUnwindGetRegisterValue(m->context, reg) + static_cast<uint64_t>(offset));
    } else {
        switch (opcode) {
        case 0x06: // deref
            // The chain stops at the first failure, so no load is tried when there was no address
            // to pop.
            ok = pop(m, &a) && readMemoryOfSize(m, a, 8, &b) && push(m, b);
            if (!ok)
                FLTSDKLogWarn("Error: DW_OP_deref failed to read memory");
            break;
        case 0x08:
            ok = push(m, readFixed<uint8_t>(&cursor));
            break;
        case 0x09:
            // The cast through the signed type extends the sign: a byte of 0xff pushes -1 as a
            // 64-bit value, not 255.
            ok = push(m, static_cast<uint64_t>(static_cast<int8_t>(readFixed<uint8_t>(&cursor))));
            break;
        case 0x0a:
            ok = push(m, readFixed<uint16_t>(&cursor));
            break;
        case 0x0b:
            ok = push(m, static_cast<uint64_t>(static_cast<int16_t>(readFixed<uint16_t>(&cursor))));
            break;
        case 0x0c:
            ok = push(m, readFixed<uint32_t>(&cursor));
            break;
        case 0x0d:
            ok = push(m, static_cast<uint64_t>(static_cast<int32_t>(readFixed<uint32_t>(&cursor))));
            break;
        case 0x0e:
        case 0x0f:
            // The unsigned and signed 8-byte constants have the same bits on a 64-bit stack, so
            // they share one case.
            ok = push(m, readFixed<uint64_t>(&cursor));
            break;
        case 0x10:
            ok = push(m, readUleb(&cursor));
            break;
        case 0x11:
            ok = push(m, static_cast<uint64_t>(readSleb(&cursor)));
            break;
        case 0x12: // dup
            ok = m->top >= 0 && push(m, m->stack[m->top]);
            break;
        case 0x13: // drop
            ok = pop(m, &a);
            break;
        case 0x14: // over
            ok = m->top >= 1 && push(m, m->stack[m->top - 1]);
            break;
        case 0x15: { // pick
            const uint8_t index = readFixed<uint8_t>(&cursor);
            // Index 0 is the top, 1 the value below it. The comparison keeps top - index from
            // going negative; with three values on the stack, top is 2 and an index of 3 is
            // refused.
            ok = m->top >= index && push(m, m->stack[m->top - index]);
            break;
        }
        case 0x16: // swap
            ok = m->top >= 1;
            if (ok) {
                a = m->stack[m->top];
                m->stack[m->top] = m->stack[m->top - 1];
                m->stack[m->top - 1] = a;
            }
            break;
        case 0x23: // plus_uconst
            ok = pop(m, &a) && push(m, a + readUleb(&cursor));
            break;
        case 0x1a:
        case 0x1c:
        case 0x1e:
        case 0x21:
        case 0x22:
        case 0x24:
        case 0x25:
        case 0x26:
        case 0x27:
        case 0x29:
        case 0x2a:
        case 0x2b:
        case 0x2c:
        case 0x2d:
        case 0x2e:
            ok = binary(m, opcode);
            break;
        case 0x2f: // skip
        case 0x28: { // bra
            const int16_t offset = static_cast<int16_t>(readFixed<uint16_t>(&cursor));
            // skip takes the branch in each case, while bra pops a value and takes it when that
            // value is not 0.
            bool taken = true;
            if (opcode == 0x28) {
                ok = pop(m, &a);
                taken = a != 0;
            }
            if (ok && !cursor.failed && taken) {
                // The offset counts from the byte after the 2-byte operand. For an opcode at start
                // + 4 that is start + 7, so an offset of -7 goes back to start. A jump to end is
                // allowed and finishes the expression.
                const uint64_t to = cursor.at + static_cast<uint64_t>(static_cast<int64_t>(offset));
                if (to < m->start || to > m->end) {
                    FLTSDKLogWarn("Error: DWARF branch leaves the expression");
                    return false;
                }
                cursor.at = to;
            }
            break;
        }
        case 0x92: { // bregx
            const uint64_t reg = readUleb(&cursor);
            const int64_t offset = readSleb(&cursor);
            if (reg >= FLTDwarfRegisterCount) {
                FLTSDKLogWarn("Error: DW_OP_bregx invalid register number");
                return false;
            }
            ok = push(
                m, FLTDwarfUnwindGetRegisterValue(m->context, reg) + static_cast<uint64_t>(offset));
            break;
        }
        case 0x94: { // deref_size
            const uint8_t size = readFixed<uint8_t>(&cursor);
            // A larger size would overrun the 8-byte word in readMemoryOfSize.
            if (size != 1 && size != 2 && size != 4 && size != 8) {
                FLTSDKLogWarn("Error: unrecognized DW_OP_deref_size argument %x", size);
                return false;
            }
            ok = pop(m, &a) && readMemoryOfSize(m, a, size, &b) && push(m, b);
            break;
        }
        default:
            FLTSDKLogWarn("Error: Unrecognized DWARF expression opcode 0x%x", opcode);
            return false;
        }
    }
    if (!ok || cursor.failed)
        return false;
    m->cursor = cursor.at;
    return true;
}

} // namespace

// Tells whether executeNextOpcode has a case for opcode, without running anything. The two lists
// are kept in step by hand, so an opcode added to one has to be added to the other.
bool FLTDwarfExpressionOpcodeIsKnown(uint8_t opcode)
{
    if ((opcode >= 0x30 && opcode <= 0x4f) || (opcode >= 0x70 && opcode <= 0x8f))
        return true;
    switch (opcode) {
    case 0x06:
    case 0x08:
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x0e:
    case 0x0f:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x1a:
    case 0x1c:
    case 0x1e:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x29:
    case 0x2a:
    case 0x2b:
    case 0x2c:
    case 0x2d:
    case 0x2e:
    case 0x2f:
    case 0x92:
    case 0x94:
        return true;
    default:
        return false;
    }
}

// Runs the block at expression, a ULEB128 length followed by opcodes, and stores the value left on
// top of the stack. initialValue is on the stack from the start, so an expression that only adds 8
// to it gives initialValue + 8. Values below the top are ignored at the end, while an empty stack
// is a failure. result is written only on success.
bool FLTDwarfEvalulateExpression(uint64_t expression, FLTDwarfBounds bounds,
                                 const FLTUnwindContext *context, uint64_t initialValue,
                                 uint64_t *result)
{
    FLTSDKLogTraceWarn("starting at %p with initial value %lx",
                       reinterpret_cast<void *>(expression),
                       static_cast<unsigned long>(initialValue));
    if (expression < 4096 || reinterpret_cast<uintptr_t>(result) < 4096) {
        FLTSDKLogWarn("Error: inputs invalid");
        return false;
    }
    FLTDwarfExpressionMachine machine;
    if (!machineInit(&machine, expression, bounds, context, initialValue)) {
        FLTSDKLogWarn("Error: unable to init DWARF expression machine");
        return false;
    }
    if (!machinePrepare(&machine)) {
        FLTSDKLogWarn("Error: unable to prepare for execution");
        return false;
    }
    while (machine.cursor < machine.end) {
        // Branches may go backwards, so the cursor alone does not ensure an end. The count does:
        // after 10000 steps the next one is refused.
        if (++machine.steps > kMaximumExpressionSteps) {
            FLTSDKLogWarn("Error: DWARF expression does not finish");
            return false;
        }
        if (!executeNextOpcode(&machine)) {
            FLTSDKLogWarn("Error: failed to execute DWARF machine opcode");
            return false;
        }
    }
    if (machine.top < 0) {
        FLTSDKLogWarn("Error: failed to get DWARF expression result");
        return false;
    }
    *result = machine.stack[machine.top];
    FLTSDKLogTraceWarn("successfully computed expression result");
    return true;
}
